# The window tests run once per font family we support, each seeing only
# that family through a fontconfig configuration of its own
# (tests/support/PrivateFonts). The plain runs of tst_main and tst_config use
# the preferred family, Liberation Sans; these run them whole again with each
# fallback, so that no layout test (the dialog's groups, the slider's marks,
# one added later) can be missed by a list of names kept here.
set(TAKTOLO_FALLBACK_TEST_FONTS "DejaVu Sans")
foreach(test tst_main tst_config)
    get_test_property(${test} ENVIRONMENT environment)
    foreach(family IN LISTS TAKTOLO_FALLBACK_TEST_FONTS)
        string(MAKE_C_IDENTIFIER "${test}_${family}" name)
        add_test(NAME ${name} COMMAND ${test})
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "${environment};TAKTOLO_TEST_FONT=${family}" TIMEOUT 300)
    endforeach()
endforeach()
