# Drives the built morvane-render binary on files the tests write themselves.
if(TARGET morvane-render)
    file(GLOB MORVANE_RENDER_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
    add_executable(morvane_render_tests ${MORVANE_RENDER_TEST_SOURCES})
    # the automation law is checked on the renderer's own code as well as through the binary
    target_sources(morvane_render_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../tools/Automation.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/../../tools/ParameterText.cpp ${CMAKE_CURRENT_LIST_DIR}/../../tools/RenderOptions.cpp)
    target_include_directories(morvane_render_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../tools)
    # libsndfile writes the inputs and reads the outputs the framework has no format for
    target_link_libraries(morvane_render_tests PRIVATE Morvane PkgConfig::SNDFILE GTest::gtest GTest::gtest_main)
    target_compile_options(morvane_render_tests PRIVATE ${MORVANE_WARNINGS})
    target_compile_definitions(morvane_render_tests PRIVATE MORVANE_RENDER_BINARY="$<TARGET_FILE:morvane-render>"
                               MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    add_dependencies(morvane_render_tests morvane-render)
    gtest_discover_tests(morvane_render_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS render)
endif()
