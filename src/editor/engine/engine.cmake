# The editor's engine: screens drawn by the program (screen_preview) and the lesson as JSON
# (lesson_json). Natively: two libraries, the kit drawing its screens through the first. In the
# browser's build (included from web_build.cmake): editor-engine.js and .wasm, with the kit's
# portable pieces compiled for it.

set(EDITOR_ENGINE_DIR ${CMAKE_SOURCE_DIR}/src/editor/engine)

add_library(pictutor_editor_preview STATIC ${EDITOR_ENGINE_DIR}/screen_preview.cpp)
target_link_libraries(pictutor_editor_preview PUBLIC pictutor_host_common)
if(EMSCRIPTEN)
  target_compile_options(pictutor_editor_preview PRIVATE -Os)
endif()

if(NOT EMSCRIPTEN)
  add_library(pictutor_editor_engine STATIC ${EDITOR_ENGINE_DIR}/lesson_json.cpp)
  find_package(nlohmann_json 3 REQUIRED)
  target_link_libraries(pictutor_editor_engine PUBLIC pictutor_kit pictutor_editor_preview
    PRIVATE nlohmann_json::nlohmann_json)
  target_link_libraries(pictutor_kit PUBLIC pictutor_editor_preview)
  return()
endif()

# The kit's pieces the page needs: the check, texts and photo import (the page decodes photos
# itself, so no image_io.cpp and no libpng or libjpeg).
set(EDITOR_KIT_PIECES lesson_check box_text kit_files lesson_text text_typography picture_import resample quantize
  colour_space diagnostics)
set(EDITOR_KIT_SOURCES)
foreach(piece ${EDITOR_KIT_PIECES})
  list(APPEND EDITOR_KIT_SOURCES ${CMAKE_SOURCE_DIR}/src/kit/${piece}.cpp)
endforeach()
add_library(pictutor_editor_kit STATIC ${EDITOR_KIT_SOURCES})
target_link_libraries(pictutor_editor_kit PUBLIC pictutor_host_common)
target_compile_options(pictutor_editor_kit PRIVATE -Os)

# nlohmann's JSON is header-only: Debian's headers, seen through a folder of their own so that
# the rest of /usr/include stays out of emscripten's way.
set(EDITOR_JSON_INCLUDE ${CMAKE_BINARY_DIR}/editor-json-include)
file(MAKE_DIRECTORY ${EDITOR_JSON_INCLUDE})
if(NOT EXISTS ${EDITOR_JSON_INCLUDE}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${EDITOR_JSON_INCLUDE}/nlohmann SYMBOLIC)
endif()

# No Asyncify: a preview answers the program's waits from inside them and runs to its end.
add_executable(editor-engine ${EDITOR_ENGINE_DIR}/editor_engine_main.cpp ${EDITOR_ENGINE_DIR}/lesson_json.cpp
  ${CMAKE_SOURCE_DIR}/src/host/web/web_frame.cpp)
target_include_directories(editor-engine SYSTEM PRIVATE ${EDITOR_JSON_INCLUDE})
target_link_libraries(editor-engine PRIVATE pictutor_editor_preview pictutor_editor_kit)
target_compile_options(editor-engine PRIVATE -Os)
target_link_options(editor-engine PRIVATE
  -Os
  -sMODULARIZE -sEXPORT_NAME=createEditorEngine
  -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH
  -sFORCE_FILESYSTEM
  -sEXIT_RUNTIME=0
  "-sEXPORTED_RUNTIME_METHODS=[FS,ccall,UTF8ToString]"
  "-sEXPORTED_FUNCTIONS=[_main,_malloc,_free]")
