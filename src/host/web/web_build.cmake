# The browser's build, included by the top CMakeLists.txt under emcmake: the engine
# (pictutor-engine.js and .wasm, loaded by index.html and pictutor.js) and the PC's unit tests
# run under node. The native build configures this one itself (PICTUTOR_WEB).

set(PICTUTOR_PACKED_FONTS "" CACHE FILEPATH "machine-fonts.bin from the native build's pack_fonts (the tests read it)")

# One thread: the program runs inline and hands control to the page at each wait (Asyncify),
# so any static server will do; no cross-origin isolation is needed.
set(WEB_ENGINE_LINK_OPTIONS
  -sASYNCIFY
  -sASYNCIFY_STACK_SIZE=65536
  -sMODULARIZE -sEXPORT_NAME=createPictutorEngine
  -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH
  -sFORCE_FILESYSTEM
  -sINVOKE_RUN=0
  -sEXIT_RUNTIME=0
  "-sEXPORTED_RUNTIME_METHODS=[FS,callMain,UTF8ToString,stringToUTF8]"
  "-sEXPORTED_FUNCTIONS=[_main,_malloc,_free]")

file(GLOB WEB_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/host/web/*.cpp)
add_executable(pictutor-engine ${WEB_SOURCES})
target_link_libraries(pictutor-engine PRIVATE pictutor_host_common)
target_link_options(pictutor-engine PRIVATE ${WEB_ENGINE_LINK_OPTIONS})

# The editor's engine (editor-engine.js and .wasm).
include(${CMAKE_SOURCE_DIR}/src/editor/engine/engine.cmake)

# ---- The PC's unit tests under node ----
# They need the packed fonts, which only the native build makes: without them, no tests here.
if(NOT PICTUTOR_PACKED_FONTS)
  message(STATUS "PICTUTOR_PACKED_FONTS not given: the unit tests under node are not built")
  return()
endif()

# GoogleTest from Debian's sources, built with em++ and without threads.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The tests of src/pc, lesson_format and the portable host pieces. Left out, as the browser's
# build lacks what they need: fonts_test (zlib, libhersheyfont: the desktop's font files),
# key_translation_test (SDL), script_parser_test (the script host: libpng), printer_test (the
# desktop's print command: posix_spawn). Some tests are filtered out below.
set(WEB_UNIT_TESTS
  answer_row_test cp850_test console_test content_files_test dos_names_test far_memory_test
  formatter_test frame_renderer_test graphics_test help_pages_test keyboard_test lesson_format_test
  line_reader_test mouse_driver_test packed_fonts_test pointer_following_test web_frame_test
  web_keys_test window_mapping_test)
set(WEB_UNIT_TEST_SOURCES)
foreach(t ${WEB_UNIT_TESTS})
  list(APPEND WEB_UNIT_TEST_SOURCES ${CMAKE_SOURCE_DIR}/tests/unit/${t}.cpp)
endforeach()
file(GLOB WEB_HOST_PIECES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/host/web/*.cpp)
list(FILTER WEB_HOST_PIECES EXCLUDE REGEX ".*/web_main\\.cpp$")
add_executable(web_unit_tests ${WEB_UNIT_TEST_SOURCES} ${WEB_HOST_PIECES})
target_link_libraries(web_unit_tests PRIVATE pictutor_host_common gtest_main)
# The fonts at the path the web build's loader reads; the tests' scratch folders live in MEMFS.
target_link_options(web_unit_tests PRIVATE -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH -sEXIT_RUNTIME=1
  "--embed-file=${PICTUTOR_PACKED_FONTS}@/machine-fonts.bin")
set_property(TARGET web_unit_tests APPEND PROPERTY LINK_DEPENDS ${PICTUTOR_PACKED_FONTS})

enable_testing()
find_program(NODE_EXECUTABLE NAMES node nodejs REQUIRED)
# Left out of the node run: tests that start a thread, which the single-threaded browser's build
# has not; and tests of what MEMFS, the browser's file system, does not have: file names that
# are not UTF-8 (its names are JS strings), symbolic links (its readlink gives the resolved
# path, so every link counts as leading outside and is refused), FIFOs, file size limits and
# other processes.
set(WEB_EXCLUDED_TESTS
  line_input_test.*
  GraphicsTest.HostFrameCopiesSeeWholeOperations
  keyboard_wait.*
  keyboard_test.keys_pushed_while_the_reader_runs_are_all_read_in_order
  MouseDriver.HostThreadEventsReachHandlerInOrderWhileTheProgramPolls
  content_files_test.letters_of_code_page_850_match_without_regard_to_case
  open_ways/content_files_containment.*
  content_files_test.an_append_that_fails_part_way_leaves_no_torn_line
  content_files_test.an_append_waits_for_the_lock_another_process_holds)
list(JOIN WEB_EXCLUDED_TESTS ":" WEB_TEST_FILTER)
add_test(NAME web_unit_tests
  COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs
    ${NODE_EXECUTABLE} --no-experimental-fetch $<TARGET_FILE:web_unit_tests> --gtest_filter=-${WEB_TEST_FILTER})
set_tests_properties(web_unit_tests PROPERTIES TIMEOUT 300)
