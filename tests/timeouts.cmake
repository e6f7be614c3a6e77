# Every test's own time limit, read both by the build (for the tests it
# adds itself) and by ctest (for the GoogleTest cases it finds in each test
# binary): five times the test's normal time on a two-core machine, at
# least 10 seconds, times the build's GHOULRUN_TIME_FACTOR (the sanitizer
# and coverage builds run slower and raise it). A hang then fails with the
# test's own name, and a slow stage does not fail for time alone.
#
# The normal times below are those of tests that take longer than two
# seconds (measured with `taskset -c 0,1 ctest -j2`); every other test
# gets the 10 seconds. A pattern is a regular expression over the name
# ctest shows; the first that matches counts. Add a line when a new test
# takes longer than two seconds. The packaging and tools/play tests run a
# build step (a no-op once the build is done), and the TickAtomic cases
# spin two threads, so a loaded machine stretches them most: their lines
# allow for that.
set(GHOULRUN_TEST_SECONDS
  "^NodeChatWaysOut.TheTimeLimitEndsTheCallInTheChatWithTheLeaveLine$" 10
  "^SysopChat.TheCallersTimeStandsStillWhileTheChatLasts$" 13
  "^RecordedCall.ReplayedItEndsOnTheCallersOwnRowsAndTheDumps$" 4
  "^RecordedCall.AnAvatarCallersCodesReplayAsTheirAnsi$" 3
  "^SysopChat.AtTheMenuBothSidesTalkAndTheMenuComesBack$" 4
  "^SysopChat.AtTheAnsiQuestionAndInTheNodeChatTheChatWaits$" 4
  "^SysopChat.FromTheMonitorOfAHeadlessNode$" 3
  "^SysopChat.AScreenFileBeingSentOrAtItsPauseIsNotResumed$" 3
  "^RloginServer.BadHandshakesAreRefusedAndLeaveNoNodeBehind$" 11
  "^WebPage.ASocketThatSendsNothingOrFloodsLeavesNoDoorBehind$" 15
  "^WebPage.APlayerInChromiumPlaysAGameAndSeesTheCallEnd$" 8
  "^WebPage.TheTryOutServesThePageWhereItSays$" 10
  "^RloginServer.ManyCallersAtOnceEachOnANodeOfItsOwn$" 5
  "^RloginServer.TheAllowListDecidesAndTheBoardIsTheEntrys$" 3
  "^GuardOverALine.TheInactivityLimitWarnsThenEndsTheCall$" 10
  "^GuardOverALine.TheLastMinuteWarningComesOncePerScreen$" 9
  "^GuardOverALine.TheInactivityLimitEndsAPausedGame$" 7
  "^TerminalTest.SmallTerminalGetsTheNoticeUntilItGrows$" 7
  "^DropFileE2eTest.Door32BadInput$" 6
  "^ChatRace.EightNodesChatWhileSomeHangUp$" 5
  "^TerminalRestored.AfterEveryWayOut$" 5
  "^LocalPlay.StatusLineShowsSysOpAndJustUnder120MinutesAndQSaysGoodbye$" 4
  "^GameOverTheDoor.TheBoardStandsWhereTheOtherCellsAddressIt$" 4
  "^Monitor.GarbageHalfFramesSilenceAndASecondMonitorLeaveTheNodeRunning$" 4
  "^SmallTerminal.AWholeGameIn80x24WithTheBoardPromptsAndStatusLineInSight$" 4
  "^GameOverTheDoor.PlayQuitRankAndList$" 4
  "^GameOverTheDoor.ALevelWithStrayCodesAndASharedStartIsPlayed$" 4
  "^PlantedFiles.TheScreenDumpIsNeverWrittenThroughAPlantedName$" 4
  "^LocalKeys.TheSysopsKeysAndTheTimeLimitActAtTheQuestion$" 4
  "^ScoresOverTheDoor.AListThatCannotBeRankedIntoLeavesTheCallGoing$" 4
  "^LineTest.TelnetClientReachesTheMenuThroughListen$" 4
  "^LocalKeys.CursorAndOtherExtendedKeysAtTheMenuAreNoChoice$" 3
  "^NodeChatWaysOut.TheSysopsF1EndsTheCallInTheChatWithTheLeaveLine$" 3
  "^LineTest.DoorSysOverStdioOnAPseudoTerminal$" 3
  "^NodeChatTwoDoors.ALineTypedOnOneShowsOnTheOtherAndSlashXLeaves$" 3
  "^Exposure.ACallWritesOnlyItsOwnFilesAndStartsNoProgram$" 3
  "^ScoresOverTheDoor.TheFirstScoreWithNoListIsFirstPlace$" 3
  "^Monitor.WatchesACallAndKicksTheCaller$" 3
  "^ConsoleWithPort.ASendOnAStalledLineEndsTheCallAtItsBound$" 3
  "^Monitor.TheSocketsPathAtStart$" 3
  "^Monitor.WatchesDrivesDetachesAndEndsALocalNode$" 3
  "^TerminalTest.OneRowShortShowsAllButTheTopRowUnlessTheCursorIsThere$" 3
  "^GuardOverALine.TheTimeLimitEndsTheCallAtTheAnsiQuestion$" 3
  "^InstallTree.door$" 3
  "^ChatDir.EveryWayOutOfTheChatWritesTheLeaveLine$" 3
  "^DorinfoTest.ProbeWaitEndsAfterTheNineteenthTick$" 2
  "^MusicFromAScreenFile.TheIntrosTunePlaysThroughTheWavSpeaker$" 2
  "^NodeChatWaysOut.AHangUpInTheChatWritesTheLeaveLine$" 2
  "^DescriptorLimit.ARankedGameEndsTheDoorByItselfAtEveryLowLimit$" 8
  "^InstallTree.deb$" 12
  "^InstallTree.lintian$" 10
  "^Install.TheDebianPackageHoldsTheSameLayout$" 12
  "^PlayTool.LocalPlayLeavesTheBundledFolderAsTheBuildMadeIt$" 6
  "^TryOutTool.APortThatIsTakenIsToldWithItsReasonAndTheLogIsKept$" 6
  "^TickAtomic[.]" 4
)

# Tests whose rule needs two threads running at once (a ticker raising the
# clock's interrupt against the foreground's writes and reads): beside
# other tests on a machine of two cores they would share the cores and
# crawl through their rounds, so ctest runs each of them alone.
set(GHOULRUN_SERIAL_TESTS "^TickAtomic[.]|^UartTest[.]ForegroundMsrReadsNeverStealTheCtsDelta$")

# Sets `out` to the time limit, in seconds, of the test named `name`.
function(ghoulrun_test_timeout name factor out)
  set(normal 0)
  set(pairs ${GHOULRUN_TEST_SECONDS})
  list(LENGTH pairs count)
  set(i 0)
  while(i LESS count)
    list(GET pairs ${i} pattern)
    math(EXPR j "${i} + 1")
    list(GET pairs ${j} seconds)
    if(name MATCHES "${pattern}")
      set(normal ${seconds})
      break()
    endif()
    math(EXPR i "${i} + 2")
  endwhile()
  math(EXPR limit "${normal} * 5")
  if(limit LESS 10)
    set(limit 10)
  endif()
  math(EXPR limit "${limit} * ${factor}")
  set(${out} ${limit} PARENT_SCOPE)
endfunction()
