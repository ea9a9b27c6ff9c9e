# Installs the build folder BUILD_DIR below the scratch prefix PREFIX and
# checks that exactly the expected files arrive, each where a distribution
# looks for it (run by ctest; the folder names come from GNUInstallDirs).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()

set(app com.brennox.PelorinManager)
set(expected
    ${BINDIR}/bxp
    ${BINDIR}/pelorin-cli
    ${BINDIR}/pelorin-manager
    ${LIBEXECDIR}/pelorin-manager/pelorin-install-helper
    ${DATADIR}/applications/${app}.desktop
    ${DATADIR}/metainfo/${app}.metainfo.xml
    ${DATADIR}/pelorin-manager/screenshots/pelorin-manager.png
    ${DATADIR}/icons/hicolor/scalable/apps/${app}.svg
    ${DATADIR}/polkit-1/actions/com.brennox.pelorinmanager.policy
    ${MANDIR}/man1/bxp.1.gz
    ${MANDIR}/man1/pelorin-cli.1.gz
    ${MANDIR}/man1/pelorin-manager.1.gz
    ${MANDIR}/man8/pelorin-install-helper.8.gz
    ${DATADIR}/doc/pelorin-manager/changelog.gz
    ${DATADIR}/doc/pelorin-manager/copyright
    ${DATADIR}/doc/pelorin-vendor-tools/changelog.gz
    ${DATADIR}/doc/pelorin-vendor-tools/copyright)
foreach(size 16 32 48 64 128 256)
  list(APPEND expected ${DATADIR}/icons/hicolor/${size}x${size}/apps/${app}.png)
endforeach()
list(SORT expected)

file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT found)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " found_lines "${found}")
  string(REPLACE ";" "\n  " expected_lines "${expected}")
  message(FATAL_ERROR "installed:\n  ${found_lines}\nexpected:\n  ${expected_lines}")
endif()

# The polkit action names the helper where the configured prefix puts it.
file(READ ${PREFIX}/${DATADIR}/polkit-1/actions/com.brennox.pelorinmanager.policy policy)
if(NOT policy MATCHES "exec.path\">/[^<]*/pelorin-manager/pelorin-install-helper<")
  message(FATAL_ERROR "the polkit action does not name the helper:\n${policy}")
endif()

# The vendor's package holds bxp, its man page and its own doc folder, and the
# end user's everything else.
file(REMOVE_RECURSE ${PREFIX}-vendor)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}-vendor
                        --component vendor
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install --component vendor failed: ${installed}")
endif()
set(vendor_expected
    ${BINDIR}/bxp
    ${MANDIR}/man1/bxp.1.gz
    ${DATADIR}/doc/pelorin-vendor-tools/changelog.gz
    ${DATADIR}/doc/pelorin-vendor-tools/copyright)
list(SORT vendor_expected)
file(GLOB_RECURSE vendor_found LIST_DIRECTORIES false RELATIVE ${PREFIX}-vendor
     ${PREFIX}-vendor/*)
list(SORT vendor_found)
if(NOT vendor_found STREQUAL vendor_expected)
  string(REPLACE ";" "\n  " found_lines "${vendor_found}")
  message(FATAL_ERROR "the vendor component installs:\n  ${found_lines}")
endif()
file(REMOVE_RECURSE ${PREFIX}-vendor)
