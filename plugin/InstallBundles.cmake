# Install step of the plug-in bundles (run by `cmake --install`). With the default prefix the
# bundles go to the per-user folders that VST3 and LV2 hosts scan on Linux.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
    set(vst3_destination "$ENV{HOME}/.vst3")
    set(lv2_destination "$ENV{HOME}/.lv2")
else()
    set(vst3_destination "${CMAKE_INSTALL_PREFIX}/lib/vst3")
    set(lv2_destination "${CMAKE_INSTALL_PREFIX}/lib/lv2")
endif()

foreach(bundle "${PLEXON_VST3_BUNDLE}" "${PLEXON_LV2_BUNDLE}")
    if(NOT IS_DIRECTORY "${bundle}")
        message(FATAL_ERROR "Plug-in bundle not built: ${bundle}")
    endif()
endforeach()

file(INSTALL "${PLEXON_VST3_BUNDLE}" DESTINATION "${vst3_destination}" USE_SOURCE_PERMISSIONS)
file(INSTALL "${PLEXON_LV2_BUNDLE}" DESTINATION "${lv2_destination}" USE_SOURCE_PERMISSIONS)
