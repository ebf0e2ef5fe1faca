# Manual pages and the Debian package (cpack -G DEB in the build folder).
install(FILES ${PROJECT_SOURCE_DIR}/man/celpress.1 ${PROJECT_SOURCE_DIR}/man/celshow.1
              ${PROJECT_SOURCE_DIR}/man/celexport.1 ${PROJECT_SOURCE_DIR}/man/celinfo.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME celtools)
set(CPACK_PACKAGE_VENDOR "celtools developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "grey-level delta-frame animations: compiler and player")
set(CPACK_PACKAGE_DESCRIPTION
  "celpress compiles a series of 320x200 pictures (IPI, IMG, GIF, TGA, PCX, BMP,
PNG, JPEG) into one grey-level delta-frame animation file; celshow plays it in
a window that stands in for a VGA screen; celexport turns a show into GIF,
APNG, WebP, MP4, WebM, MKV or PNG frames, and celinfo says what a file holds.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "celtools developers <celtools@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# runtime libraries (SDL2, the C++ runtime) from the binaries themselves
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
