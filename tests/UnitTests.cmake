# The unit tests' sources: one list for the Linux build and the Windows one (tests/windows).
set (KORVEL_UNIT_TEST_SOURCES
    TestMain.cpp
    PreampMathTests.cpp
    PluginProcessorTests.cpp
    PluginProcessorStateTests.cpp
    AudioUnitContractTests.cpp
    PluginEditorTests.cpp
    RobustnessTests.cpp)
list (TRANSFORM KORVEL_UNIT_TEST_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
