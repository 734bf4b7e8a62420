# The windows' layout tests run once per font family we support, each seeing
# only that family through a fontconfig configuration of its own
# (tests/support/PrivateFonts). The plain runs of tst_main and tst_config use
# the preferred family, Liberation Sans; these add the fallbacks.
set(TAKTOLO_FALLBACK_TEST_FONTS "DejaVu Sans")
foreach(test tst_main tst_config)
    get_test_property(${test} ENVIRONMENT environment)
    foreach(family IN LISTS TAKTOLO_FALLBACK_TEST_FONTS)
        string(MAKE_C_IDENTIFIER "${test}_layout_${family}" name)
        add_test(NAME ${name} COMMAND ${test} layout)
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "${environment};TAKTOLO_TEST_FONT=${family}" TIMEOUT 300)
    endforeach()
endforeach()
