# What `cmake --install` puts in place, and the Debian package made of exactly that.
#   cmake --install build                      under /usr/local (root)
#   cmake --install build --prefix ~/.local    for one user, no root needed
#   (cd build && cpack)                        build/zingtap_VERSION_ARCH.deb
include(GNUInstallDirs)

# The manual page with the version filled in, compressed as Debian keeps manual pages (gzip -9,
# no name or time stamp in the header, so that the same page gives the same bytes).
set(ZINGTAP_MAN_DATE "2026-12-25")
configure_file(${CMAKE_SOURCE_DIR}/man/zingtap.1.in ${CMAKE_BINARY_DIR}/man/zingtap.1 @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/zingtap.1.gz
  COMMAND gzip -9 -n -f -k zingtap.1
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/man
  DEPENDS ${CMAKE_BINARY_DIR}/man/zingtap.1
  COMMENT "Compressing the manual page")
add_custom_target(zingtap_man ALL DEPENDS ${CMAKE_BINARY_DIR}/man/zingtap.1.gz)

# A changelog, as every Debian package carries one, made from the same version.
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9 -n -f -k changelog
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/packaging
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the changelog")
add_custom_target(zingtap_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)

install(TARGETS zingtap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/man/zingtap.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zingtap)
set(CPACK_PACKAGE_VENDOR "ZINGTAP developers")
set(CPACK_PACKAGE_CONTACT "ZINGTAP developers <zingtap@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send a message as Morse code, heard and echoed in the terminal")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the program is linked against (dpkg-shlibdeps); the sound libraries
# are loaded only when chosen, so they are recommended: without them it still sends, silently.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpulse0, libasound2")
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"zingtap takes a message from its command line and sends it as Morse code:
 a 900 Hz tone timed in ticks of about 56.64 ms, played through PulseAudio,
 PipeWire or ALSA (or written to a WAV file), while every element is echoed
 in the terminal as it is heard. The prosigns AS, SK, AR, BT, KN and SOS
 have characters of their own.")
include(CPack)

if(ZINGTAP_TESTS)
  add_test(NAME Packaging.ManPageShowsWithoutWarningsAndAgreesWithTheProgram
    COMMAND ${CMAKE_SOURCE_DIR}/tests/packaging/man_page_test.sh
      ${CMAKE_BINARY_DIR}/man/zingtap.1.gz $<TARGET_FILE:zingtap>)
  add_test(NAME Packaging.InstallsForAUserWithoutRoot
    COMMAND ${CMAKE_SOURCE_DIR}/tests/packaging/install_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME Packaging.PackageScriptStopsWithoutItsTools
    COMMAND ${CMAKE_SOURCE_DIR}/tests/packaging/package_script_test.sh ${CMAKE_SOURCE_DIR})
endif()
