# Loads the built plug-in bundles through the framework's own VST3 and LV2 hosting, as a
# host would. Hosting is compiled into this test executable only, with its own copy of the
# modules: the plug-in itself must never be built with hosting on.
if(TARGET Morvane_VST3)
    juce_add_console_app(morvane_host_tests PRODUCT_NAME "Morvane Host Tests")

    file(GLOB MORVANE_HOST_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
    target_sources(morvane_host_tests PRIVATE ${MORVANE_HOST_TEST_SOURCES})

    get_target_property(MORVANE_VST3_BUNDLE Morvane_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
    target_compile_definitions(morvane_host_tests PRIVATE
        JUCE_PLUGINHOST_VST3=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        MORVANE_VST3_BUNDLE="${MORVANE_VST3_BUNDLE}")
    add_dependencies(morvane_host_tests Morvane_VST3)

    if(TARGET Morvane_LV2)
        get_target_property(MORVANE_LV2_BUNDLE Morvane_LV2 JUCE_PLUGIN_ARTEFACT_FILE)
        target_compile_definitions(morvane_host_tests PRIVATE
            JUCE_PLUGINHOST_LV2=1
            MORVANE_LV2_BUNDLE="${MORVANE_LV2_BUNDLE}"
            MORVANE_LV2_URI="${MORVANE_LV2_URI}")
        # The bundle's .ttl files are written by a post-build step of this target.
        add_dependencies(morvane_host_tests Morvane_LV2)
    endif()

    target_link_libraries(morvane_host_tests PRIVATE
        juce::juce_audio_processors
        juce::juce_recommended_config_flags
        GTest::gtest)
    set_source_files_properties(${MORVANE_HOST_TEST_SOURCES} PROPERTIES COMPILE_OPTIONS "${MORVANE_WARNINGS}")
    # Tests that open windows run on a virtual display, each as one test.
    gtest_discover_tests(morvane_host_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "-*HostedEditor.*" PROPERTIES LABELS host)

    find_program(MORVANE_XVFB_RUN xvfb-run)
    if(MORVANE_XVFB_RUN)
        add_test(NAME HostedEditor.OpensAndClosesTheVst3AndLv2EditorsWhileAudioRuns
                 COMMAND ${MORVANE_XVFB_RUN} -a $<TARGET_FILE:morvane_host_tests> --gtest_filter=*HostedEditor.OpensAndCloses*)
        set_tests_properties(HostedEditor.OpensAndClosesTheVst3AndLv2EditorsWhileAudioRuns PROPERTIES LABELS "host;gui")
        # Real pointer and key events through the X server; shown as skipped without xdotool.
        add_test(NAME HostedEditor.AKnobDragReachesTheVst3HostAndCtrlZTakesItBack
                 COMMAND ${MORVANE_XVFB_RUN} -a $<TARGET_FILE:morvane_host_tests> --gtest_filter=*HostedEditor.AKnobDrag*/VST3)
        set_tests_properties(HostedEditor.AKnobDragReachesTheVst3HostAndCtrlZTakesItBack PROPERTIES
                             LABELS "host;gui" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

        if(TARGET Morvane_Standalone)
            add_test(NAME Standalone.OpensItsWindowAndKeepsRunning
                     COMMAND ${MORVANE_XVFB_RUN} -a ${CMAKE_CURRENT_LIST_DIR}/standalone_opens.sh
                             $<TARGET_FILE:Morvane_Standalone>)
            set_tests_properties(Standalone.OpensItsWindowAndKeepsRunning PROPERTIES LABELS "host;gui")
        endif()
    endif()
endif()
