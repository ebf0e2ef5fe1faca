# Manual pages, the documents, and the Debian package (cpack -G DEB in the build folder).

# The manual pages name the folders the programs are installed in, which are
# known only when installing (cmake --install --prefix, or the package's /usr).
# each by its name and section: the programs in 1, the animation file in 5
set(cel_man_pages celpress.1 celshow.1 celdisplay.1 celexport.1 celinfo.1 celimport.1 celedit.1 celanm.5)
if(CEL_WEB)
  list(APPEND cel_man_pages celhtml.1)
endif()
install(CODE "
  set(CEL_MAN_SOURCE \"${PROJECT_SOURCE_DIR}/man\")
  set(CEL_MAN_PAGES ${cel_man_pages})
  set(CEL_REL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(CEL_REL_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(CEL_REL_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_man.cmake)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# the machine-readable copyright file that Debian expects of every package
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME celtools)
set(CPACK_PACKAGE_VENDOR "celtools developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "grey-level delta-frame animations: compiler and player")
set(CPACK_PACKAGE_DESCRIPTION
  "celpress compiles a series of 320x200 pictures (IPI, IMG, GIF, TGA, PCX, BMP,
PNG, JPEG) into one grey-level delta-frame animation file; celshow plays it in
a window that stands in for a VGA screen; celexport turns a show into GIF,
APNG, WebP, MP4, WebM, MKV or PNG frames, and celinfo says what a file holds;
celimport makes a show from a video, an animated picture or pictures of any
size; celedit joins, cuts, reverses and retimes shows without their source.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# staged through DESTDIR, so that the install step sees /usr as its prefix
# (the manual pages name the folders under it)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "celtools developers <celtools@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# runtime libraries (SDL2, the C++ runtime) from the binaries themselves
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
