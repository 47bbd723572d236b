# Installation layout and the Debian package (make package -> folio_<version>_<arch>.deb).
include(GNUInstallDirs)
foreach(program folio folio-md)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/docs/folio.1 ${PROJECT_SOURCE_DIR}/docs/folio-md.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The systemd unit and /etc/default/folio belong to the system package only (/etc is outside
# any prefix), so CPack adds them to its staging tree with a script of its own.
configure_file(${PROJECT_SOURCE_DIR}/packaging/system-files.cmake.in
               ${PROJECT_BINARY_DIR}/system-files.cmake @ONLY)
set(CPACK_INSTALL_SCRIPTS ${PROJECT_BINARY_DIR}/system-files.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME folio)
set(CPACK_PACKAGE_VENDOR "folio developers")
set(CPACK_PACKAGE_CONTACT "folio developers <folio@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "publish a directory tree to web browsers over HTTP")
set(CPACK_PACKAGE_INSTALL_DIRECTORY /)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
