# Run by the install step: puts each manual page in the folder of its section
# (celpress.1 in man1) with @CEL_BINDIR@ and @CEL_DOCDIR@ replaced by the
# folders of the prefix being installed to.
# CEL_MAN_SOURCE, CEL_MAN_PAGES and CEL_REL_{BIN,DOC,MAN}DIR come from the build.
foreach(dir BINDIR DOCDIR MANDIR)
  if(IS_ABSOLUTE "${CEL_REL_${dir}}")
    set(CEL_${dir} "${CEL_REL_${dir}}")
  else()
    set(CEL_${dir} "${CMAKE_INSTALL_PREFIX}/${CEL_REL_${dir}}")
  endif()
endforeach()
foreach(page IN LISTS CEL_MAN_PAGES)
  string(REGEX REPLACE "^.*\\." "" section "${page}")
  set(target "$ENV{DESTDIR}${CEL_MANDIR}/man${section}/${page}")
  message(STATUS "Installing: ${target}")
  configure_file("${CEL_MAN_SOURCE}/${page}" "${target}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
endforeach()
