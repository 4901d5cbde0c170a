# The library's suites over the bridge on each token stack of tests/stacks,
# natively: one CTest fixture a stack (Stack.<name>.Start / .Stop: the
# stack started in <build>/stacks/<name> before its first case and stopped
# after its last), every case run through tests/stacks/run.sh with the
# stack's environment. A stack that cannot start here (a package missing,
# no root for openCryptoki) skips its cases with the reason. Included by
# tests/bridge/OverBridge.cmake, whose lists name the cases left out
# everywhere and, in kavo_over_softhsm_skip, over SoftHSM2. Every test of
# the stacks carries the label `stacks`: ctest --test-dir <build> -L stacks.
find_program(KAVO_BASH bash)
if(NOT KAVO_BASH)
  return()
endif()
set(kavo_stacks_source ${CMAKE_SOURCE_DIR}/tests/stacks)

# kavo_stack_fixture(<script name> [<reason>]): the Start and Stop tests of
# a stack; sets kavo_stack_dir in the caller's scope. With a reason, the
# start checks that kavokey lists the stack's token through the bridge,
# and skips the cases with the reason where it does not.
function(kavo_stack_fixture name)
  set(dir ${CMAKE_BINARY_DIR}/stacks/${name})
  set(script ${kavo_stacks_source}/${name}.sh)
  set(probe "")
  if(ARGC GREATER 1)
    set(probe $<TARGET_FILE:kavokey> "${ARGV1}")
  endif()
  add_test(NAME Stack.${name}.Start
    COMMAND ${KAVO_BASH} ${kavo_stacks_source}/fixture.sh start ${script} ${dir} ${probe})
  set_tests_properties(Stack.${name}.Start PROPERTIES
    ENVIRONMENT "KAVOKEY_MODULE=$<TARGET_FILE:kavobridge>")
  add_test(NAME Stack.${name}.Stop
    COMMAND ${KAVO_BASH} ${kavo_stacks_source}/fixture.sh stop ${script} ${dir})
  set_tests_properties(Stack.${name}.Start PROPERTIES FIXTURES_SETUP stack_${name}
    LABELS "stacks" TIMEOUT 60 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  set_tests_properties(Stack.${name}.Stop PROPERTIES FIXTURES_CLEANUP stack_${name}
    LABELS "stacks" TIMEOUT 60)
  set(kavo_stack_dir ${dir} PARENT_SCOPE)
endfunction()

# kavo_over_stack(<script name> <prefix> <label> [LOCK] [PROBE <reason>]
#   <skip patterns...>): the suites over the bridge on the stack, as
# <prefix>.<case>.
function(kavo_over_stack name prefix label)
  set(patterns ${ARGN})
  set(kavo_over_bridge_lock "")
  set(probe "")
  if(patterns AND "${ARGV3}" STREQUAL "LOCK")
    list(REMOVE_AT patterns 0)
    set(kavo_over_bridge_lock stack_${name})
  endif()
  list(FIND patterns PROBE at)
  if(at EQUAL 0)
    list(GET patterns 1 probe)
    list(REMOVE_AT patterns 0 1)
  endif()
  if(probe)
    kavo_stack_fixture(${name} "${probe}")
  else()
    kavo_stack_fixture(${name})
  endif()
  set(kavo_over_bridge_wrap ${KAVO_BASH} ${kavo_stacks_source}/run.sh ${kavo_stack_dir})
  set(kavo_over_bridge_fixture stack_${name})
  kavo_over_bridge_tests(${prefix} ${label} "KAVOKEY_MODULE=$<TARGET_FILE:kavobridge>" ${patterns})
  if(kavo_over_bridge_lock)
    set_tests_properties(Stack.${name}.Start Stack.${name}.Stop PROPERTIES
      RESOURCE_LOCK ${kavo_over_bridge_lock})
  endif()
endfunction()

kavo_over_stack(softhsm2 OverSoftHsm2 over_softhsm2 ${kavo_over_softhsm_skip})

# Left out on several stacks, for the reason SoftHSM2's list gives:
# pkcs11-tool, as another client, works on the soft token module itself;
# the case opens slot 1 of the module itself; every selector of the
# parameters (no memory figures, the RSA capacity needs
# KAVOBRIDGE_RSA_CAPACITY).
set(kavo_over_stack_common_skip
  "^FileListOtherClient\\.DataObjectsOfAnotherClientAreListedAndRead$"
  "^VerbTest\\.ParamsReportsEverySelector$")

# tpm2-pkcs11 1.9 over swtpm 0.7 (Debian 12). Left out, with the reason:
# - private keys: the module refuses C_CreateObject of a private key
#   (CKR_ATTRIBUTE_VALUE_INVALID), so ImportPriKey, ImportRSAKey,
#   ImportCertFromFile and what needs their keys fail with it;
# - public data files: the module keeps only private data objects (a public
#   one is refused with CKR_SESSION_READ_ONLY without a login and
#   CKR_ATTRIBUTE_VALUE_INVALID with one);
# - single DES, triple DES and the maker's cipher: none of them on the
#   module (the key import fails);
# - PIN lockout: the TPM's dictionary-attack counter stands for it, shared
#   by every object of the TPM, and the stack sets it loose so that cases
#   cannot lock each other out;
# - blanking: the module does not initialise an initialised token again
#   (C_InitToken), and the cases make a public object first;
# - threads calling at once: the module corrupts its heap (double free, in
#   most runs), although the bridge initialises it with CKF_OS_LOCKING_OK.
set(kavo_over_tpm2_skip ${kavo_over_stack_common_skip}
  "^ExportFrame\\.ThreadsCallingAtOnceEachGetTheirOwnResult$"
  "^RsaTest\\.(AContainerWithOnlyTheOtherKeySpecHasNoKey|BothPairsRoundTripAtEveryModulusLength|InteroperatesWithOpensslThroughTheExportedPublicKey|RecoveryChecksTheCapacityBeforeWriting|RecoveryRefusesWhatIsNotABlockOfThatKey|RecoveryWithThePublicKeyNeverAsksForThePin|TokenPathFailuresAllReadNotFound)$"
  "^ContainerLookupTest\\.(ContainerNameLongerThanTheOldIdBufferWorks|FailingSearchStepIsPassedUpAndTheSearchEnded|KeySpecsOfOneContainerAreIndependent|PrivateKeyWhoseDecryptFlagDoesNotFitItsKeySpecIsNotFound|StatedNameLengthIsTakenAsGiven)$"
  "^KeyImportTest\\.(ImportingTheSameKeyTwiceLeavesOneObject|KeyObjectsCarryTheFlagsOfTheirKeySpec|KeysBeyondTheOldBuffersImport|LoginPromptedWhenNobodyIsLoggedIn|PrivateKeyObjectHoldsEveryComponent|RsaKeyImportsBothHalves|RsaKeyWithBadPrivateHalfChangesNothing)$"
  "^PfxImportTest\\.(FileBeyondTheOldBufferWithChainImports|FileImportsItsThreeObjects|FileOfOlderToolsWithLegacyCiphersImports|ImportingTwiceLeavesOneObjectOfEachClass|LongPasswordWorks|WrongPasswordLeavesTheTokenUnchanged)$"
  "^PeerClientTest\\.(ExportedKeyEqualsTheOneOpensslDerives|Pkcs11ToolListsTheObjectsOfAnImportedPfx)$"
  "^KavokeyToolTest\\.VerbsImportFilesOfEveryFormAndExportPem$"
  "^VerbsTest\\.RsaVerbsUseTheContainersKeysThroughFilesAndStandardOutput$"
  "^FileTest\\.(CreatingAPrivateFileAsksForThePinOncePublicNever|DeleteRemovesTheFileAndMissingNamesAreReported|EntryLayoutAndNamesLongerThanTheEntry|FailedWriteKeepsTheOldContent|LabelBeyondTheListBufferGivesTheModulesCode|ListReadsEachObjectWithinTheSearch|ListShowsPrivateFilesOnlyUnderALogin|ListStopsAtTwentyOfTwentyFiveFiles|MissingArgumentsAreRecordedAndTheSessionClosed|ModuleFailuresArePassedUpAndTheSessionClosed|NamesAreExactByteStrings|NewFileReadsAsBytesOfOne|PublicAndPrivateFilesMayShareAName|ReadGivesTheLengthAloneOrRefusesAShortBufferUntouched|WriteReplacesTheWholeContentWhateverTheCreatedSize)$"
  "^FileVerbs\\.(BinaryContentGoesThroughFilesAndStandardStreamsUnchanged|ListShowsTypeSizeAndNameAndDeleteRemoves)$"
  "^FilePersistence\\.FilesOutliveTheProcessAndTheModuleThatMadeThem$"
  "^SymTest\\.(AFailedImportStillSwitchesTheMechanism|ASecondImportReplacesTheKeyAndClosesTheEarlierSession|CipherCallsNeedAnImportedKeyAndBuffers|CiphertextsMatchASecondImplementationAndDecryptBack|DecryptingAPartialBlockReturnsTheModulesCode|DesAndTripleDesNeedNoLogin|ImportRefusesUnknownAlgorithmsAndMissingKeys|ModuleFailuresArePassedUpUnchanged|RefusedKeyValueGivesSymKeyErrorAndLeavesTheHandle|ShortCapacityIsRefusedUntouchedAndTheHandleStaysUsable|TheLatestImportOfTheProcessDecidesTheMechanismOfEveryHandle)$"
  "^SsfImportTest\\.TheDecryptedKeyIsImportedAndWorks$"
  "^VerbsTest\\.SymmetricVerbsCipherStandardStreamsWithAKeyFromAFile$"
  "^LoginTest\\.RepeatedWrongUserPinsLockItAndUnLockUnblocksIt$"
  "^BlankTest\\.(BlanksWithNobodyLoggedIn|BlanksWithSecurityOfficerLoggedIn|BlanksWithUserLoggedIn|TracesItsNameAndNoPin)$"
  "^VerbTest\\.BlankNeedsTheSecurityOfficerPin$"
  "^KeyParamLabelTest\\.BlankLabelIsAnsweredOnceTheTokenHoldsAnObject$")
kavo_over_stack(tpm2 OverTpm2 over_tpm2 ${kavo_over_tpm2_skip})

# NSS's soft token (NSS 3.87) through p11-kit's proxy (its cases run as
# nobody when the tests run as root), and as the bridge's target directly,
# with its parameters in KAVOBRIDGE_INIT_ARGS: where the bridge does not
# hand them to C_Initialize, NSS answers CKR_ARGUMENTS_BAD, no token is
# listed, and the direct stack's cases skip. Left out on both, with the
# reason: the module always shows a second token beside the database's,
# "NSS Generic Crypto Services", so OpenCard, which opens the only token
# without asking, asks which one (with no display: cancelled), and the
# cases that count the tokens or expect one find two; what the cases reach
# past that (the security officer, who logs in only on a token without a
# user PIN; data objects; the RSA capacity) is in docs/tokens.md.
set(kavo_over_nss_skip ${kavo_over_stack_common_skip}
  "^BlankTest\\.(BlanksWithNobodyLoggedIn|BlanksWithSecurityOfficerLoggedIn|BlanksWithUserLoggedIn|TracesItsNameAndNoPin|WithoutCachedSecurityOfficerPinNothingIsErased|WrongCachedPinIsAnsweredAsParameterError)$"
  "^CardOpening\\.(ClosedCardStaysUsable|ClosedSlotSessionIsReopened|HandlesOfOneTokenShareItsSlotSession|OnlyTokenOpensWithoutAPrompt|RemovedTokenHandle|SessionOperationChecks|SessionStateFollowsTheLogin|TokenSessionAfterClosingAllSessions)$"
  "^CertImportTest\\.(BytesThatAreNoCertificateAreRefused|CertificateAndNamesBeyondTheOldBuffersImport|CertificateWithoutCommonNameIsRefusedAndOldOneKept|FirstCommonNameOfTheSubjectMakesTheLabel|ImportingTwiceReplacesTheCertificate|NullCertificateDataIsAnInvalidArgument|ObjectCarriesLabelNamesValueAndReversedSerial)$"
  "^ContainerLookupTest\\.(ContainerNameLongerThanTheOldIdBufferWorks|DeleteSameDestroysOnlyTheObjectTheLookupReturns|DeleteSameOnEmptyTokenDestroysNothing|FailingSearchStepIsPassedUpAndTheSearchEnded|FirstSearchThatCannotStart|KeySpecsOfOneContainerAreIndependent|PrivateKeyWhoseDecryptFlagDoesNotFitItsKeySpecIsNotFound|StandedIdObjectIsFoundOnlyWhenNoExternIdObjectExists|StatedNameLengthIsTakenAsGiven|UnusableContainerArgumentsAreRefusedBeforeTheModule)$"
  "^ExportFrame\\.(KeptSessionStaysOpen|ThreadsCallingAtOnceEachGetTheirOwnResult)$"
  "^FileListOtherClient\\.DataObjectsOfAnotherClientAreListedAndRead$"
  "^FilePersistence\\.FilesOutliveTheProcessAndTheModuleThatMadeThem$"
  "^FileTest\\.(CancelledPromptCreatesNothing|CreatingAPrivateFileAsksForThePinOncePublicNever|DeleteRemovesTheFileAndMissingNamesAreReported|EntryLayoutAndNamesLongerThanTheEntry|FailedWriteKeepsTheOldContent|LabelBeyondTheListBufferGivesTheModulesCode|ListReadsEachObjectWithinTheSearch|ListShowsPrivateFilesOnlyUnderALogin|ListStopsAtTwentyOfTwentyFiveFiles|MissingArgumentsAreRecordedAndTheSessionClosed|ModuleFailuresArePassedUpAndTheSessionClosed|NamesAreExactByteStrings|NewFileReadsAsBytesOfOne|NullCardHandleIsRefusedWithoutARecord|PrivateFileIsInvisibleWithoutLoginAndNoPromptIsShown|PublicAndPrivateFilesMayShareAName|ReadGivesTheLengthAloneOrRefusesAShortBufferUntouched|SizeLimitIs65536Bytes|WriteReplacesTheWholeContentWhateverTheCreatedSize)$"
  "^FileVerbs\\.(BinaryContentGoesThroughFilesAndStandardStreamsUnchanged|ListShowsTypeSizeAndNameAndDeleteRemoves)$"
  "^Guards\\.SessionClosedAtScopeEndUnlessReleased$"
  "^KavokeyToolTest\\.VerbsImportFilesOfEveryFormAndExportPem$"
  "^KeyImportTest\\.(CancelledLoginImportsNothing|FailingCreateIsPassedUpAfterTheOldKeyIsGone|ImportingTheSameKeyTwiceLeavesOneObject|InputsThatAreNoKeyAreRefusedAsInvalidArguments|KeyObjectsCarryTheFlagsOfTheirKeySpec|KeysBeyondTheOldBuffersImport|LoginPromptedWhenNobodyIsLoggedIn|NullKeyDataAndUnknownKeySpecAreRefusedBeforeTheLogin|PrivateKeyObjectHoldsEveryComponent|PublicKeyIsStoredWithMinimalModulusAndTheFixedExponent|RsaKeyImportsBothHalves|RsaKeyWithBadPrivateHalfChangesNothing|RsaKeyWithRefusedPrivateHalfLeavesNoPublicKey)$"
  "^KeyParamLabelTest\\.BlankLabelIsAnsweredOnceTheTokenHoldsAnObject$"
  "^LoginTest\\.(CancelledPromptFailsTheExportThatNeededTheLogin|CancelledPromptMakesNoLogin|ChangePinChecksTheCardBeforeTheType|ChangePinFailuresAreTheModulesCodeAndRecorded|ChangePinReplacesTheOwnersPin|FailingSessionQueryEndsTheGuardWithoutPrompt|FailingTokenInfoStillPromptsWithAnEmptyLabel|GuardPassesAWrongPinsCodeUpAndLeavesNobodyLoggedIn|GuardPromptsOnlyWhenNobodyIsLoggedIn|GuardRefusesACardWithoutSlotOrSession|IsUserPinVerifiedNeedsAReachableSession|LoginEndsAnyLoginFirstAndTakesAlreadyLoggedInAsSuccess|NullCardHandleIsRefusedAndNothingRecorded|PinPathsTraceOnlyOperationNames|PromptPinsUpToTheBufferAreHandedBackLongerOnesNot|RefusedVerifyPinArgumentsReachNeitherCacheNorToken|RepeatedWrongUserPinsLockItAndUnLockUnblocksIt|ResetPinEndsAnyLogin|SoPinIsCachedBeforeTheLoginWhateverItsOutcome|UnLockFailuresAreReportedAndLeaveNobodyLoggedIn|VerifyPinLogsInTheGivenUserOrNobody)$"
  "^PeerClientTest\\.(ExportedKeyEqualsTheOneOpensslDerives|Pkcs11ToolListsTheObjectsOfAnImportedPfx)$"
  "^PfxImportTest\\.(CertificateWithoutCommonNameChangesNothing|DamagedFilesAreRefused|FileBeyondTheOldBufferWithChainImports|RefusedObjectLeavesNoHalfMadeContainer|FileImportsItsThreeObjects|FileOfOlderToolsWithLegacyCiphersImports|ImportingTwiceLeavesOneObjectOfEachClass|KeyOfThreePrimesIsRefusedBeforeTheToken|LongPasswordWorks|NullPointersAndUnknownKeySpecAreInvalidArguments|WrongPasswordLeavesTheTokenUnchanged)$"
  "^PublicKeyExportTest\\.(CapacityMustHoldTheEncoding|FailuresAndTheirCodes|Key2048ExportsAsThe270ByteEncoding|Key4096ExportsBeyondTheOldBuffer|StandedIdObjectIsExported|WorksWithoutLoginAndMakesNone)$"
  "^RsaTest\\.(AContainerWithOnlyTheOtherKeySpecHasNoKey|BothPairsRoundTripAtEveryModulusLength|EncryptionAsksForThePinEvenWithThePublicKey|InteroperatesWithOpensslThroughTheExportedPublicKey|KeySpecOutsideOneAndTwoIsRefusedBeforeAnyPrompt|ModuleCodesOfTheTokenPathsAreNotPassedUp|NullArgumentsAreRefused|RecoveryChecksTheCapacityBeforeWriting|RecoveryRefusesWhatIsNotABlockOfThatKey|RecoveryWithThePublicKeyNeverAsksForThePin|TokenPathFailuresAllReadNotFound)$"
  "^SlotList\\.(IndexLookupBounds|ListThatNeverSettlesEndsTheRefreshAfterAFewTries|WalksWaitForTheLockOfOtherProcesses)$"
  "^SsfImportTest\\.(FailuresAfterTheSecretKeyLeaveNoKeyBehind|RefusedBeforeTheTokenIsAsked|TheDecryptedKeyIsImportedAndWorks)$"
  "^SymTest\\.(AFailedImportStillSwitchesTheMechanism|ASecondImportReplacesTheKeyAndClosesTheEarlierSession|CipherCallsNeedAnImportedKeyAndBuffers|CiphertextsMatchASecondImplementationAndDecryptBack|DecryptingAPartialBlockReturnsTheModulesCode|DesAndTripleDesNeedNoLogin|ImportRefusesUnknownAlgorithmsAndMissingKeys|ImportedKeysStayInTheirSessionAndNoOtherProcessSeesThem|ManyImportsLeaveTheTokenAsItWas|ModuleFailuresArePassedUpUnchanged|RefusedKeyValueGivesSymKeyErrorAndLeavesTheHandle|ShortCapacityIsRefusedUntouchedAndTheHandleStaysUsable|SsfKeysAskForTheLoginAtImportAndAtEveryCipherCall|TheLatestImportOfTheProcessDecidesTheMechanismOfEveryHandle|TokenWithoutTheMakersCipherAnswersWithItsOwnCode)$"
  "^Traces\\.(CardOpeningOperations|DestructionAtProcessEnd|OpeningByLabelTracesTheLabel|RefreshTracesEachOperationOnEntry)$"
  "^VerbTest\\.(BlankNeedsTheSecurityOfficerPin|LoginVerbsWorkFromStandardInput|ParamsReportsEverySelector|PinIsNotReadFromAFileWithoutStdinFlag)$"
  "^VerbsTest\\.(OptionsWithoutTheirValueAreRefused|RsaVerbsUseTheContainersKeysThroughFilesAndStandardOutput|SymmetricVerbsCipherStandardStreamsWithAKeyFromAFile)$")
kavo_over_stack(nss-p11kit OverNssP11Kit over_nss_p11kit ${kavo_over_nss_skip})
kavo_over_stack(nss OverNss over_nss
  PROBE "the bridge does not reach NSS's token (it needs KAVOBRIDGE_INIT_ARGS in C_Initialize's pReserved)"
  ${kavo_over_nss_skip})

# openCryptoki's soft token (openCryptoki 3.8): one state a machine, so its
# cases run one at a time. Left out, with the reason:
# - the library's own certificate label and the PKCS#12 cases that check
#   it (the bridge carries the container in the label);
# - the maker's cipher (the key import fails);
# - PINs of more than 8 characters (CKR_PIN_LEN_RANGE);
# - cases that open slot 1 of the module themselves, or expect the token in
#   it (openCryptoki's soft token is slot 3);
# - a private key the case makes itself with a template the module finds
#   incomplete (CKR_TEMPLATE_INCOMPLETE).
set(kavo_over_opencryptoki_skip ${kavo_over_stack_common_skip}
  "^CertImportTest\\.(CertificateAndNamesBeyondTheOldBuffersImport|CertificateWithoutCommonNameIsRefusedAndOldOneKept|FirstCommonNameOfTheSubjectMakesTheLabel|ObjectCarriesLabelNamesValueAndReversedSerial)$"
  "^PfxImportTest\\.WrongPasswordLeavesTheTokenUnchanged$"
  "^PeerClientTest\\.Pkcs11ToolListsTheObjectsOfAnImportedPfx$"
  "^ContainerLookupTest\\.(DeleteSameDestroysOnlyTheObjectTheLookupReturns|StandedIdObjectIsFoundOnlyWhenNoExternIdObjectExists)$"
  "^SymTest\\.CiphertextsMatchASecondImplementationAndDecryptBack$"
  "^SsfImportTest\\.TheDecryptedKeyIsImportedAndWorks$"
  "^LoginTest\\.(PinPathsTraceOnlyOperationNames|PromptPinsUpToTheBufferAreHandedBackLongerOnesNot)$"
  "^VerbTest\\.LoginVerbsWorkFromStandardInput$"
  "^BlankTest\\.(BlanksWithNobodyLoggedIn|BlanksWithSecurityOfficerLoggedIn|BlanksWithUserLoggedIn|WrongCachedPinIsAnsweredAsParameterError)$"
  "^VerbTest\\.BlankNeedsTheSecurityOfficerPin$"
  "^KeyParamLabelTest\\.BlankLabelIsAnsweredOnceTheTokenHoldsAnObject$"
  "^CardOpening\\.OnlyTokenOpensWithoutAPrompt$"
  "^Guards\\.SessionClosedAtScopeEndUnlessReleased$"
  "^ContainerLookupTest\\.PrivateKeyWhoseDecryptFlagDoesNotFitItsKeySpecIsNotFound$")
kavo_over_stack(opencryptoki OverOpenCryptoki over_opencryptoki LOCK ${kavo_over_opencryptoki_skip})

# The compatibility table of docs/tokens.md, made on the running stacks
# (tests/stacks/token-table.sh) and compared with the document; a
# difference fails and prints it. Brought up to date with
#   cmake --build <dir> --target tokens_doc
# (which starts and stops the stacks itself).
add_executable(kavo_table_calls ${kavo_stacks_source}/TableCalls.cpp)
target_include_directories(kavo_table_calls PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(kavo_table_calls PRIVATE kavokey_mp kavo_common kavo_tools_common)
kavo_warnings(kavo_table_calls)
set(kavo_table_stacks softhsm2 tpm2 nss nss-p11kit opencryptoki)
set(kavo_table_fixtures)
foreach(s ${kavo_table_stacks})
  list(APPEND kavo_table_fixtures stack_${s})
endforeach()
add_test(NAME TokenTable.MatchesDocsTokensMd
  COMMAND ${KAVO_BASH} ${kavo_stacks_source}/tokens-doc.sh check $<TARGET_FILE_DIR:kavokey>
    ${CMAKE_BINARY_DIR}/stacks ${CMAKE_SOURCE_DIR}/docs/tokens.md)
set_tests_properties(TokenTable.MatchesDocsTokensMd PROPERTIES LABELS "stacks;docs" TIMEOUT 600
  FIXTURES_REQUIRED "${kavo_table_fixtures}" RESOURCE_LOCK stack_opencryptoki
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_custom_target(tokens_doc
  COMMAND ${KAVO_BASH} ${kavo_stacks_source}/tokens-doc.sh update $<TARGET_FILE_DIR:kavokey>
    ${CMAKE_BINARY_DIR}/stacks-doc ${CMAKE_SOURCE_DIR}/docs/tokens.md
  DEPENDS kavo_table_calls kavokey kavobridge
  COMMENT "Making docs/tokens.md's table on the token stacks" VERBATIM)
