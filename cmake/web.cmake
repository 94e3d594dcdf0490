# The web client's files are compiled into the program: tools/embed turns the
# files below web/ (plus the Manrope fonts and their licence from Debian's
# fonts-manrope) into one generated source file.
add_executable(zz_embed tools/embed.cpp)

set(ZZ_FONT_DIR /usr/share/fonts/truetype/manrope)
set(ZZ_FONT_COPYRIGHT /usr/share/doc/fonts-manrope/copyright)
foreach(f ${ZZ_FONT_DIR}/Manrope-Regular.ttf ${ZZ_FONT_DIR}/Manrope-Bold.ttf ${ZZ_FONT_COPYRIGHT})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: run scripts/install-deps")
  endif()
endforeach()

file(GLOB_RECURSE zz_web_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/web ${CMAKE_SOURCE_DIR}/web/*)
set(zz_embed_args)
set(zz_embed_deps)
foreach(f ${zz_web_files})
  list(APPEND zz_embed_args "${f}=${CMAKE_SOURCE_DIR}/web/${f}")
  list(APPEND zz_embed_deps ${CMAKE_SOURCE_DIR}/web/${f})
endforeach()
list(APPEND zz_embed_args
  "fonts/manrope_400.ttf=${ZZ_FONT_DIR}/Manrope-Regular.ttf"
  "fonts/manrope_700.ttf=${ZZ_FONT_DIR}/Manrope-Bold.ttf"
  "fonts/OFL.txt=@ofl:${ZZ_FONT_COPYRIGHT}")
list(APPEND zz_embed_deps ${ZZ_FONT_DIR}/Manrope-Regular.ttf ${ZZ_FONT_DIR}/Manrope-Bold.ttf ${ZZ_FONT_COPYRIGHT})

set(zz_web_cpp ${CMAKE_BINARY_DIR}/generated/web_assets.cpp)
add_custom_command(OUTPUT ${zz_web_cpp}
  COMMAND zz_embed ${zz_web_cpp} ${zz_embed_args}
  DEPENDS zz_embed ${zz_embed_deps}
  COMMENT "Embedding the web client"
  VERBATIM)
add_library(zz_web STATIC ${zz_web_cpp})
target_include_directories(zz_web PUBLIC ${CMAKE_SOURCE_DIR}/src)
