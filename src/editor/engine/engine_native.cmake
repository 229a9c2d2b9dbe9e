# The engine's tests and benchmark, and the editor's page put together in editor-page/ (the
# page's files, the engine built by the browser's build, the packed fonts). Included at the end
# of the top CMakeLists.txt, after the web build's targets.

file(GLOB EDITOR_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/editor/*.cpp)
if(EDITOR_TESTS)
  add_executable(editor_tests ${EDITOR_TESTS})
  target_include_directories(editor_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(editor_tests PRIVATE pictutor_editor_engine GTest::gtest_main nlohmann_json::nlohmann_json)
  target_compile_definitions(editor_tests PRIVATE PICTUTOR_TEST_LESSON="${CMAKE_BINARY_DIR}/test-lesson")
  add_dependencies(editor_tests test_lesson)
  gtest_discover_tests(editor_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()

if(TARGET pictutor_bench)
  target_link_libraries(pictutor_bench PRIVATE pictutor_editor_engine)
endif()

if(PICTUTOR_WEB)
  set(EDITOR_PAGE ${CMAKE_BINARY_DIR}/editor-page)
  file(GLOB EDITOR_PAGE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/editor/page/*)
  # Copied at every build (only what changed is written): the engine is made by the browser's
  # build, which runs at every build too.
  add_custom_target(editor_page ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${EDITOR_PAGE}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${EDITOR_PAGE_FILES}
      ${WEB_BUILD_DIR}/editor-engine.js ${WEB_BUILD_DIR}/editor-engine.wasm ${WEB_FONTS} ${EDITOR_PAGE}
    DEPENDS ${EDITOR_PAGE_FILES}
    COMMENT "Putting the editor's page together in editor-page/")
  add_dependencies(editor_page web_engine web_fonts)
endif()
