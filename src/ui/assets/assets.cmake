# The assets the program carries inside its executable, picked at build time from the npm
# packages that scripts/install-deps installs (package-lock.json pins them):
#   icons/<name>.svg       Lucide icons (lucide-static, ISC): the program's own, named in
#                          icons.txt, and the few that the chrome's stock controls draw, named
#                          in kit_icons.txt, behind the own ones
#   fonts/InstrumentSerif-Regular.ttf
#                          the serif face (@fontsource/instrument-serif, OFL): its Latin and
#                          Latin Extended subsets, shipped as WOFF2, joined into one TrueType font
#   licenses/*.txt         the licences both packages ask to travel with them
# Defines tavrel_add_assets(<target>), which compiles them into the target's Qt resources.

set(TAVREL_NODE_MODULES "${PROJECT_SOURCE_DIR}/node_modules")
set(TAVREL_LUCIDE "${TAVREL_NODE_MODULES}/lucide-static")
set(TAVREL_SERIF "${TAVREL_NODE_MODULES}/@fontsource/instrument-serif")
if(NOT EXISTS "${TAVREL_LUCIDE}/icons" OR NOT EXISTS "${TAVREL_SERIF}/files")
  message(FATAL_ERROR "The npm packages are not installed: run scripts/install-deps")
endif()

set(TAVREL_ASSETS_DIR "${CMAKE_CURRENT_BINARY_DIR}/assets")

# Icons: copied when CMake configures, so a changed package re-runs it.
file(STRINGS "${CMAKE_CURRENT_SOURCE_DIR}/ui/assets/icons.txt" tavrel_icon_names)
file(STRINGS "${CMAKE_CURRENT_SOURCE_DIR}/ui/assets/kit_icons.txt" tavrel_kit_icon_names)
set(tavrel_asset_files)
foreach(name IN LISTS tavrel_icon_names tavrel_kit_icon_names)
  set(source "${TAVREL_LUCIDE}/icons/${name}.svg")
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "lucide-static has no icon named ${name}")
  endif()
  configure_file("${source}" "${TAVREL_ASSETS_DIR}/icons/${name}.svg" COPYONLY)
  list(APPEND tavrel_asset_files "icons/${name}.svg")
endforeach()
# The program's own list of icon paths, in the order of icons.txt.
set(tavrel_icon_paths "")
foreach(name IN LISTS tavrel_icon_names)
  string(APPEND tavrel_icon_paths "    \"icons/${name}.svg\",\n")
endforeach()
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/generated/ui/assets/icon_paths.inc"
  CONTENT "${tavrel_icon_paths}")

configure_file("${TAVREL_LUCIDE}/LICENSE" "${TAVREL_ASSETS_DIR}/licenses/lucide.txt" COPYONLY)
configure_file("${TAVREL_SERIF}/LICENSE" "${TAVREL_ASSETS_DIR}/licenses/instrument-serif.txt"
  COPYONLY)
list(APPEND tavrel_asset_files licenses/lucide.txt licenses/instrument-serif.txt)

# The serif face: WOFF2 to TrueType with Debian's woff2 tools, then both subsets merged into
# one face with fontTools, so accented names outside basic Latin keep the face too.
find_program(TAVREL_WOFF2_DECOMPRESS woff2_decompress REQUIRED)
if(NOT TAVREL_FONT_PYTHON)
  find_program(tavrel_path_python python3)
  foreach(candidate /usr/bin/python3 ${tavrel_path_python})
    if(EXISTS "${candidate}")
      execute_process(COMMAND "${candidate}" -c "import fontTools.merge"
        RESULT_VARIABLE import_result OUTPUT_QUIET ERROR_QUIET)
      if(import_result EQUAL 0)
        set(TAVREL_FONT_PYTHON "${candidate}" CACHE FILEPATH "Python with fontTools")
        break()
      endif()
    endif()
  endforeach()
  if(NOT TAVREL_FONT_PYTHON)
    message(FATAL_ERROR "No Python with fontTools found: run scripts/install-deps")
  endif()
endif()

set(font_work "${CMAKE_CURRENT_BINARY_DIR}/font-work")
set(font_latin "${TAVREL_SERIF}/files/instrument-serif-latin-400-normal.woff2")
set(font_latin_ext "${TAVREL_SERIF}/files/instrument-serif-latin-ext-400-normal.woff2")
set(font_out "${TAVREL_ASSETS_DIR}/fonts/InstrumentSerif-Regular.ttf")
add_custom_command(
  OUTPUT "${font_out}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${font_work}" "${TAVREL_ASSETS_DIR}/fonts"
  COMMAND ${CMAKE_COMMAND} -E copy "${font_latin}" "${font_work}/latin.woff2"
  COMMAND ${CMAKE_COMMAND} -E copy "${font_latin_ext}" "${font_work}/latin-ext.woff2"
  COMMAND "${TAVREL_WOFF2_DECOMPRESS}" "${font_work}/latin.woff2"
  COMMAND "${TAVREL_WOFF2_DECOMPRESS}" "${font_work}/latin-ext.woff2"
  COMMAND "${TAVREL_FONT_PYTHON}" -m fontTools.merge "--output-file=${font_out}"
    "${font_work}/latin.ttf" "${font_work}/latin-ext.ttf"
  DEPENDS "${font_latin}" "${font_latin_ext}"
  COMMENT "Building the Instrument Serif font"
  VERBATIM)
list(APPEND tavrel_asset_files fonts/InstrumentSerif-Regular.ttf)

function(tavrel_add_assets target)
  set(files)
  foreach(file IN LISTS tavrel_asset_files)
    list(APPEND files "${TAVREL_ASSETS_DIR}/${file}")
  endforeach()
  qt_add_resources(${target} tavrel_assets PREFIX "/" BASE "${TAVREL_ASSETS_DIR}" FILES ${files})
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated")
endfunction()
