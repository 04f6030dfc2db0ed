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
korvel_add_version_resource (Korvel_CLAP "KORVEL V2.clap" "KORVEL V2 CLAP plug-in")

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

# The installer (NSIS) and the zip, from the built files gathered in one folder
# (packaging/windows/stage.sh): `cmake --build BUILD --target windows-release`.
find_program (MAKENSIS makensis REQUIRED)
find_program (ZIP zip REQUIRED)
set (korvel_release_name "korvel-v2-${PROJECT_VERSION}-win64")
set (installer "${CMAKE_CURRENT_BINARY_DIR}/${korvel_release_name}-setup.exe")
set (archive "${CMAKE_CURRENT_BINARY_DIR}/${korvel_release_name}.zip")
set (stage "${CMAKE_CURRENT_BINARY_DIR}/stage/${korvel_release_name}")
add_custom_command (OUTPUT "${archive}"
    COMMAND "${PROJECT_SOURCE_DIR}/packaging/windows/stage.sh" "${stage}" "${archive}"
            "$<PATH:NORMAL_PATH,$<TARGET_FILE_DIR:Korvel_VST3>/../..>" $<TARGET_FILE:Korvel_CLAP> $<TARGET_FILE:Korvel_Standalone>
            $<TARGET_FILE:korvel-render> "${PROJECT_SOURCE_DIR}/LICENSE" "${KORVEL_WINDOWS_SYSROOT}"
    DEPENDS Korvel_VST3 Korvel_CLAP Korvel_Standalone korvel-render "${PROJECT_SOURCE_DIR}/packaging/windows/stage.sh"
            "${PROJECT_SOURCE_DIR}/packaging/release/copy_notices.sh" "${PROJECT_SOURCE_DIR}/packaging/copyright"
    VERBATIM)
# makensis with all the installer script takes but OUT_FILE: the installer's test makes an
# earlier version with it too.
set (KORVEL_MAKENSIS "${MAKENSIS}" -V2 -DVERSION=${PROJECT_VERSION} "-DCOMPANY=${KORVEL_COMPANY}" "-DSTAGE=${stage}")
add_custom_command (OUTPUT "${installer}"
    COMMAND ${KORVEL_MAKENSIS} "-DOUT_FILE=${installer}" "${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi"
    DEPENDS "${archive}" "${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi"
    VERBATIM)
add_custom_target (windows-release ALL DEPENDS "${installer}" "${archive}")
