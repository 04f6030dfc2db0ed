# Debian's JUCE, mended where its own code reads outside bytes unsafely, for every build of ours
# (Linux, portable, aarch64, Windows): its modules are copied into the build tree, the patches in
# cmake/juce-patches/ applied to the copy, and JUCE's own CMake files pointed at it. Debian's
# files stay untouched. A patch that no longer applies stops the configure: a JUCE that changed
# there needs a fresh look, and perhaps no patch at all.
#
# KORVEL_JUCE_DIR names Debian's JUCE CMake files (a cross build passes them; JUCE_DIR, which
# find_package keeps for the copy, is taken too when it names another folder).

set (korvel_juce_copy "${CMAKE_BINARY_DIR}/juce-patched")
if (JUCE_DIR AND NOT JUCE_DIR STREQUAL "${korvel_juce_copy}/cmake" AND NOT KORVEL_JUCE_DIR)
    set (KORVEL_JUCE_DIR "${JUCE_DIR}" CACHE PATH "Debian's JUCE CMake files")
endif()
set (KORVEL_JUCE_DIR "/usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/JUCE-7.0.5" CACHE PATH "Debian's JUCE CMake files")

file (READ "${KORVEL_JUCE_DIR}/JUCEConfig.cmake" korvel_juce_config)
string (REGEX MATCH "set\\(JUCE_MODULES_DIR \"([^\"]+)\"" found "${korvel_juce_config}")
if (NOT found)
    message (FATAL_ERROR "${KORVEL_JUCE_DIR}/JUCEConfig.cmake names no modules folder: look again")
endif()
set (korvel_juce_modules "${CMAKE_MATCH_1}")

# Made again only when the patches or Debian's JUCE change, so that a configure alone does not
# make every JUCE module compile again.
file (GLOB korvel_juce_patches CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/juce-patches/*.patch")
list (SORT korvel_juce_patches)
set (stamp "${KORVEL_JUCE_DIR} ${korvel_juce_modules}")
foreach (patch IN LISTS korvel_juce_patches ITEMS "${KORVEL_JUCE_DIR}/JUCEConfigVersion.cmake")
    file (SHA256 "${patch}" sum)
    string (APPEND stamp " ${sum}")
endforeach()
set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${korvel_juce_patches})

set (old_stamp "")
if (EXISTS "${korvel_juce_copy}/stamp")
    file (READ "${korvel_juce_copy}/stamp" old_stamp)
endif()
if (NOT old_stamp STREQUAL stamp)
    message (STATUS "Copying JUCE's modules into ${korvel_juce_copy} and applying our patches")
    # Made whole in a staging folder (the build's own), then only what differs is copied over the
    # copy: a changed patch recompiles what it touches, not every module.
    set (staging "${korvel_juce_copy}.staging")
    file (REMOVE_RECURSE "${staging}")
    file (COPY "${korvel_juce_modules}/" DESTINATION "${staging}")
    find_program (KORVEL_PATCH patch REQUIRED)
    foreach (patch IN LISTS korvel_juce_patches)
        execute_process (COMMAND "${KORVEL_PATCH}" --batch --forward --silent -p1 -d "${staging}" -i "${patch}"
                         RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if (failed)
            message (FATAL_ERROR "${patch} does not apply to ${korvel_juce_modules}: look again\n${output}")
        endif()
    endforeach()
    file (GLOB_RECURSE files LIST_DIRECTORIES true RELATIVE "${staging}" "${staging}/*")
    foreach (file IN LISTS files)
        if (IS_DIRECTORY "${staging}/${file}")
            file (MAKE_DIRECTORY "${korvel_juce_copy}/modules/${file}")
        else()
            file (COPY_FILE "${staging}/${file}" "${korvel_juce_copy}/modules/${file}" ONLY_IF_DIFFERENT)
        endif()
    endforeach()
    file (REMOVE_RECURSE "${staging}")
    # JUCE's CMake files as Debian has them, with the modules read from the copy.
    string (REPLACE "\"${korvel_juce_modules}" "\"${korvel_juce_copy}/modules" config "${korvel_juce_config}")
    string (REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${KORVEL_JUCE_DIR}" config "${config}")
    file (WRITE "${korvel_juce_copy}/cmake/JUCEConfig.cmake" "${config}")
    file (COPY "${KORVEL_JUCE_DIR}/JUCEConfigVersion.cmake" DESTINATION "${korvel_juce_copy}/cmake")
    file (WRITE "${korvel_juce_copy}/stamp" "${stamp}")
endif()

set (JUCE_DIR "${korvel_juce_copy}/cmake" CACHE PATH "JUCE's CMake files, reading the patched copy of its modules" FORCE)
find_package (JUCE CONFIG REQUIRED)
