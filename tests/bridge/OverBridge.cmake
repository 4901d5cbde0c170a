# The library's own suites once more, with the library over the bridge
# module (KAVOKEY_MODULE) and our soft token as the bridge's target
# (KAVOBRIDGE_TARGET): each case as OverBridge.<case>. The soft token's
# test controls are reached in the target (tests/support/SoftTokenControl).
# Native builds without sanitizers only, to keep the test run short.
#
# Left out, because they test what the bridge deliberately does otherwise:
# - auxiliary entry 0 with no SO PIN accepted before (InitCard refuses with
#   CKR_FUNCTION_NOT_SUPPORTED), and the block the soft token records;
# - the token record and RSA capacity, which the bridge derives from
#   C_GetTokenInfo rather than from the soft token's own settings;
# - the container attribute read straight from the soft token (the bridge
#   carries it in CKA_URL / CKA_LABEL);
# - module loading cases that arrange the module file themselves.
if(CMAKE_CROSSCOMPILING OR WIN32 OR CMAKE_CXX_FLAGS MATCHES "-fsanitize"
   OR NOT TARGET kavobridge OR NOT TARGET kavocsp11_mp)
  return()
endif()
set(kavo_over_bridge_suites login_tests files_tests crypto_tests keys_tests provision_tests
  foundation_tests)
set(kavo_over_bridge_skip
  "^InitCardTest\\.(TokenReceivesEveryByteOfTheBlockForEachProfile|NextCardOpeningHasNewSlotSessionAndNewUserPin|InitialisesTheFirstTokenOfTheSlotList|InitCardSpaceIgnoresItsLastTwoArguments|TracesItsNameAndNoPin|FailingStepIsTheResultAndCardsStillOpen)$"
  "^KeyParamTest\\.(EverySelectorAnswersTheTokensFigures|FailureIsTheResultWithLengthZero)$"
  "^KeyParamFiguresTest\\.MorePublicKeysThanCapacityLeaveNoFreePairs$"
  "^VerbTest\\.InitTokenAsksBeforeErasing$"
  "^ContainerLookupTest\\.CertificateCarriesExternIdAndContainerAndIsFoundByIt$"
  "^ModuleLoading\\.")
foreach(suite ${kavo_over_bridge_suites})
  if(NOT TARGET ${suite})
    continue()
  endif()
  get_property(cases GLOBAL PROPERTY KAVO_CASES_${suite})
  foreach(case ${cases})
    set(skip FALSE)
    foreach(pattern ${kavo_over_bridge_skip})
      if(case MATCHES "${pattern}")
        set(skip TRUE)
      endif()
    endforeach()
    if(skip)
      continue()
    endif()
    add_test(NAME OverBridge.${case} COMMAND ${suite} --gtest_filter=${case})
    set_tests_properties(OverBridge.${case} PROPERTIES TIMEOUT 120 LABELS over_bridge
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
      ENVIRONMENT "KAVOKEY_MODULE=$<TARGET_FILE:kavobridge>;KAVOBRIDGE_TARGET=$<TARGET_FILE:kavocsp11_mp>")
  endforeach()
endforeach()
