# The library's own suites once more, with the library over the bridge
# module (KAVOKEY_MODULE) and our soft token as the bridge's target
# (KAVOBRIDGE_TARGET): each case as OverBridge.<case>. The soft token's
# test controls are reached in the target (tests/support/SoftTokenControl).
# Not in sanitizer builds, to keep the test run short. Under Wine, where
# test programs run one at a time and each takes a good part of a second,
# only the round trips of each suite listed below run again.
#
# Left out, because they test what the bridge deliberately does otherwise:
# - auxiliary entry 0 with no SO PIN accepted before (InitCard refuses with
#   CKR_FUNCTION_NOT_SUPPORTED), and the block the soft token records;
# - the token record and RSA capacity, which the bridge derives from
#   C_GetTokenInfo rather than from the soft token's own settings;
# - the container attribute read straight from the soft token, and a
#   certificate's own label (the bridge carries the container in CKA_LABEL,
#   see bridge/StandardTemplate.h);
# - module loading cases that arrange the module file themselves;
# - cases that never reach the module (the named lock, the debug channel,
#   padding, decimal texts, PIN input lines): they would only run twice.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR NOT TARGET kavobridge OR NOT TARGET kavocsp11_mp)
  return()
endif()
set(kavo_over_bridge_suites login_tests files_tests crypto_tests keys_tests provision_tests
  foundation_tests)
set(kavo_over_bridge_skip
  "^InitCardTest\\.(TokenReceivesEveryByteOfTheBlockForEachProfile|NextCardOpeningHasNewSlotSessionAndNewUserPin|InitialisesTheFirstTokenOfTheSlotList|InitCardSpaceIgnoresItsLastTwoArguments|TracesItsNameAndNoPin|FailingStepIsTheResultAndCardsStillOpen|PinIsTakenAtItsStatedLengthWithoutATerminator|LongMechanismListWrittenWhateverTheRoomFitsItsBuffer)$"
  "^KeyParamTest\\.(EverySelectorAnswersTheTokensFigures|FailureIsTheResultWithLengthZero)$"
  "^KeyParamFiguresTest\\.MorePublicKeysThanCapacityLeaveNoFreePairs$"
  "^VerbTest\\.InitTokenAsksBeforeErasing$"
  "^ContainerLookupTest\\.CertificateCarriesExternIdAndContainerAndIsFoundByIt$"
  "^CertImportTest\\.(ObjectCarriesLabelNamesValueAndReversedSerial|FirstCommonNameOfTheSubjectMakesTheLabel|CertificateAndNamesBeyondTheOldBuffersImport)$"
  "^PeerClientTest\\.Pkcs11ToolListsTheObjectsOfAnImportedPfx$"
  "^ModuleLoading\\."
  "^(NamedMutex|DebugChannel|PadData|UnpadData|DecimalTextTest|PinInputTest)\\.")
set(kavo_over_bridge_only "")
if(WIN32)
  set(kavo_over_bridge_only
    "^LoginTest\\.(ChangePinReplacesTheOwnersPin|RepeatedWrongUserPinsLockItAndUnLockUnblocksIt)$"
    "^FileTest\\.(WriteReplacesTheWholeContentWhateverTheCreatedSize|ListShowsPrivateFilesOnlyUnderALogin)$"
    "^SymTest\\.(CiphertextsMatchASecondImplementationAndDecryptBack|TokenWithoutTheMakersCipherAnswersWithItsOwnCode)$"
    "^RsaTest\\.InteroperatesWithOpensslThroughTheExportedPublicKey$"
    "^ContainerLookupTest\\.KeySpecsOfOneContainerAreIndependent$"
    "^PfxImportTest\\.ImportingTwiceLeavesOneObjectOfEachClass$"
    "^KeyImportTest\\.RsaKeyImportsBothHalves$"
    "^CertImportTest\\.ImportingTwiceReplacesTheCertificate$"
    "^KeyParamLabelTest\\.LabelAnswers$"
    "^BlankTest\\.BlanksWithSecurityOfficerLoggedIn$")
endif()
# kavo_over_bridge_tests(<prefix> <label> <environment> <skip patterns...>)
# A caller that runs the cases over a token stack of tests/stacks sets
# kavo_over_bridge_wrap (the command each case runs under),
# kavo_over_bridge_fixture (the stack's fixture) and, for a stack of one
# state a machine, kavo_over_bridge_lock.
function(kavo_over_bridge_tests prefix label environment)
  foreach(suite ${kavo_over_bridge_suites})
    if(NOT TARGET ${suite})
      continue()
    endif()
    get_property(cases GLOBAL PROPERTY KAVO_CASES_${suite})
    foreach(case ${cases})
      set(skip FALSE)
      foreach(pattern ${kavo_over_bridge_skip} ${ARGN})
        if(case MATCHES "${pattern}")
          set(skip TRUE)
        endif()
      endforeach()
      if(kavo_over_bridge_only)
        set(skip TRUE)
        foreach(pattern ${kavo_over_bridge_only})
          if(case MATCHES "${pattern}")
            set(skip FALSE)
          endif()
        endforeach()
      endif()
      if(skip)
        continue()
      endif()
      # Named by its target where nothing wraps it, so that a cross build's
      # emulator (Wine) runs it.
      if(kavo_over_bridge_wrap)
        set(command ${kavo_over_bridge_wrap} $<TARGET_FILE:${suite}>)
      else()
        set(command ${suite})
      endif()
      add_test(NAME ${prefix}.${case} COMMAND ${command} --gtest_filter=${case})
      set_tests_properties(${prefix}.${case} PROPERTIES TIMEOUT 120 LABELS ${label}
        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ENVIRONMENT "${environment}")
      if(kavo_over_bridge_fixture)
        set_tests_properties(${prefix}.${case} PROPERTIES FIXTURES_REQUIRED ${kavo_over_bridge_fixture})
        set_property(TEST ${prefix}.${case} APPEND PROPERTY LABELS stacks)
      endif()
      if(kavo_over_bridge_lock)
        set_tests_properties(${prefix}.${case} PROPERTIES RESOURCE_LOCK ${kavo_over_bridge_lock})
      endif()
      # As in their own suites, the cases that read the traces of every
      # process run alone.
      if(case MATCHES "^(Traces|DebugChannel)\\.|^LoginTest\\.PinPathsTraceOnlyOperationNames$|^KeyParamTest\\.TracesTheDeviceListOperations$")
        set_tests_properties(${prefix}.${case} PROPERTIES RUN_SERIAL TRUE)
      endif()
    endforeach()
  endforeach()
endfunction()

kavo_over_bridge_tests(OverBridge over_bridge
  "KAVOKEY_MODULE=$<TARGET_FILE:kavobridge>;KAVOBRIDGE_TARGET=$<TARGET_FILE:kavocsp11_mp>")

# The same suites over SoftHSM2 (Debian softhsm2) as the bridge's target,
# natively, on the stack tests/stacks/softhsm2.sh starts (tests/stacks/
# OverStacks.cmake; the other token stacks there too): each case makes its
# tokens with softhsm2-util in a token directory of its own
# (tests/support/TestStore.h) and skips itself when it
# needs what only the soft token has (its store's administration, hot plug,
# slot and serial numbers, the test controls). Left out besides, with the
# reason (SoftHSM2 2.6 as Debian 12 has it):
# - single DES: SoftHSM2 over OpenSSL 3 has no CKM_DES_ECB (it answers
#   CKR_MECHANISM_INVALID, and takes a DES key value the soft token refuses);
# - the maker's cipher and key type, which SoftHSM2 does not know (the
#   import fails with SoftHSM2's own code, as Bridge.DemoOverSoftHsm2 shows);
# - PIN lockout: SoftHSM2 never locks a PIN after wrong tries;
# - cases that open slot 1 of the module themselves, or expect the token
#   in it (SoftHSM2 numbers its slots from the token's serial number);
# - cases where pkcs11-tool, as another client, works on the soft token
#   module itself;
# - certificates the case makes itself without CKA_SUBJECT, which SoftHSM2
#   requires (CKR_TEMPLATE_INCOMPLETE);
# - every selector of the token's parameters: SoftHSM2 reports no memory
#   figures, so the RSA key-pair capacity needs KAVOBRIDGE_RSA_CAPACITY.
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()
set(kavo_over_softhsm_skip
  "^SymTest\\.(CiphertextsMatchASecondImplementationAndDecryptBack|DecryptingAPartialBlockReturnsTheModulesCode|TheLatestImportOfTheProcessDecidesTheMechanismOfEveryHandle|ASecondImportReplacesTheKeyAndClosesTheEarlierSession|DesAndTripleDesNeedNoLogin|ModuleFailuresArePassedUpUnchanged)$"
  "^VerbsTest\\.SymmetricVerbsCipherStandardStreamsWithAKeyFromAFile$"
  "^SsfImportTest\\.TheDecryptedKeyIsImportedAndWorks$"
  "^LoginTest\\.RepeatedWrongUserPinsLockItAndUnLockUnblocksIt$"
  "^BlankTest\\.(BlanksWithSecurityOfficerLoggedIn|BlanksWithUserLoggedIn|BlanksWithNobodyLoggedIn|WrongCachedPinIsAnsweredAsParameterError)$"
  "^KeyParamLabelTest\\.BlankLabelIsAnsweredOnceTheTokenHoldsAnObject$"
  "^VerbTest\\.BlankNeedsTheSecurityOfficerPin$"
  "^CardOpening\\.OnlyTokenOpensWithoutAPrompt$"
  "^Guards\\.SessionClosedAtScopeEndUnlessReleased$"
  "^FileListOtherClient\\.DataObjectsOfAnotherClientAreListedAndRead$"
  "^PeerClientTest\\.Pkcs11ToolListsTheObjectsOfAnImportedPfx$"
  "^ContainerLookupTest\\.(StandedIdObjectIsFoundOnlyWhenNoExternIdObjectExists|DeleteSameDestroysOnlyTheObjectTheLookupReturns)$"
  "^VerbTest\\.ParamsReportsEverySelector$")
include(${CMAKE_SOURCE_DIR}/tests/stacks/OverStacks.cmake)
