# FFmpeg's libraries, each looked up once for every part of the build that
# uses it: Libav::avformat, Libav::avcodec, Libav::avfilter, Libav::swscale, Libav::swresample,
# Libav::avutil.
# A program links the ones it calls and no more (the display device scales
# with libswscale alone, and need not load the codecs).
find_package(PkgConfig REQUIRED)
foreach(lib avformat avcodec avfilter swscale swresample avutil)
  pkg_check_modules(LIBAV_${lib} REQUIRED IMPORTED_TARGET GLOBAL lib${lib})
  add_library(Libav::${lib} ALIAS PkgConfig::LIBAV_${lib})
endforeach()
