# The unit tests' sources: one list for the Linux build and the Windows one (tests/platform/windows).
set (KORVEL_UNIT_TEST_SOURCES
    ../support/TestMain.cpp
    PreampMathTests.cpp
    ArctangentTests.cpp
    HalfBandOversamplerTests.cpp
    PluginProcessorTests.cpp
    PluginProcessorStateTests.cpp
    AudioUnitContractTests.cpp
    PluginEditorTests.cpp
    RobustnessTests.cpp)
list (TRANSFORM KORVEL_UNIT_TEST_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
