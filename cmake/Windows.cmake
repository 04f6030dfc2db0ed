# The Windows build: version resources, the Standalone's icon, and the installer and zip.

set (KORVEL_COMPANY "Korvel")

# A version resource of our own (JUCE 7.0.5 gives one to applications only).
function (korvel_add_version_resource target file_name description)
    get_target_property (type ${target} TYPE)
    if (type STREQUAL "EXECUTABLE")
        set (korvel_file_type VFT_APP)
    else()
        set (korvel_file_type VFT_DLL)
    endif()
    set (korvel_file_name "${file_name}")
    set (korvel_description "${description}")
    configure_file ("${PROJECT_SOURCE_DIR}/resources/windows/version.rc.in" "${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc" @ONLY)
    target_sources (${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc")
endfunction()

korvel_add_version_resource (Korvel_VST3 "KORVEL V2.vst3" "KORVEL V2 VST3 plug-in")

# The Standalone's icon, from the desktop icon's sizes, in a resource file of our own: JUCE's
# ICON_BIG adds a Windows-only post-build step that fails on this build machine.
find_program (ICOTOOL icotool REQUIRED)
set (icon "${CMAKE_CURRENT_BINARY_DIR}/korvel-v2.ico")
set (icon_sizes)
foreach (size 16 32 48 64 128 256)
    list (APPEND icon_sizes "${PROJECT_SOURCE_DIR}/resources/icons/${size}x${size}/korvel-v2.png")
endforeach()
add_custom_command (OUTPUT "${icon}"
    COMMAND "${ICOTOOL}" --create --output "${icon}" ${icon_sizes}
    DEPENDS ${icon_sizes}
    VERBATIM)
file (WRITE "${CMAKE_CURRENT_BINARY_DIR}/korvel-v2-icon.rc" "1 ICON \"korvel-v2.ico\"\n")
set_source_files_properties ("${CMAKE_CURRENT_BINARY_DIR}/korvel-v2-icon.rc" PROPERTIES OBJECT_DEPENDS "${icon}")
target_sources (Korvel_Standalone PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/korvel-v2-icon.rc")

# The installer (NSIS) and the zip, from the built files: `cmake --build BUILD --target windows-release`.
find_program (MAKENSIS makensis REQUIRED)
find_program (ZIP zip REQUIRED)
set (korvel_release_name "korvel-v2-${PROJECT_VERSION}-win64")
set (installer "${CMAKE_CURRENT_BINARY_DIR}/${korvel_release_name}-setup.exe")
set (archive "${CMAKE_CURRENT_BINARY_DIR}/${korvel_release_name}.zip")
set (vst3_bundle_dir "$<TARGET_FILE_DIR:Korvel_VST3>/../..")
add_custom_command (OUTPUT "${installer}"
    COMMAND "${MAKENSIS}" -V2 -DVERSION=${PROJECT_VERSION} "-DCOMPANY=${KORVEL_COMPANY}"
            "-DVST3_BUNDLE=$<PATH:NORMAL_PATH,${vst3_bundle_dir}>" "-DSTANDALONE=$<TARGET_FILE:Korvel_Standalone>"
            "-DRENDER=$<TARGET_FILE:korvel-render>" "-DLICENSE_FILE=${PROJECT_SOURCE_DIR}/LICENSE" "-DOUT_FILE=${installer}"
            "${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi"
    DEPENDS Korvel_VST3 Korvel_Standalone korvel-render "${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi"
    VERBATIM)
# The zip holds the same files in one folder, for people who place bundles by hand.
set (zip_dir "${CMAKE_CURRENT_BINARY_DIR}/zip/${korvel_release_name}")
add_custom_command (OUTPUT "${archive}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${CMAKE_CURRENT_BINARY_DIR}/zip" "${archive}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${zip_dir}"
    COMMAND "${CMAKE_COMMAND}" -E copy_directory "$<PATH:NORMAL_PATH,${vst3_bundle_dir}>" "${zip_dir}/KORVEL V2.vst3"
    COMMAND "${CMAKE_COMMAND}" -E copy $<TARGET_FILE:Korvel_Standalone> $<TARGET_FILE:korvel-render> "${zip_dir}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/LICENSE" "${zip_dir}/LICENSE.txt"
    COMMAND "${CMAKE_COMMAND}" -E chdir "${CMAKE_CURRENT_BINARY_DIR}/zip" "${ZIP}" -q -r -X "${archive}" "${korvel_release_name}"
    DEPENDS Korvel_VST3 Korvel_Standalone korvel-render
    VERBATIM)
add_custom_target (windows-release ALL DEPENDS "${installer}" "${archive}")
