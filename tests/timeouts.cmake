# The longer timeouts, set once the discovered tests are known (ctest includes this after
# them). Each is a few times what the test takes on two busy cores natively, and leaves room
# for the slower runs (AddressSanitizer, qemu, wine); every other test has a minute, so that a
# hang fails fast and names itself.
set_tests_properties(HugeFile.DataSizeOfFourGibibytes HugeFile.FourGibibytesThroughAPipe
                     HugeFile.Rf64BeyondFourGibibytes PROPERTIES TIMEOUT 300)
# Much computing (many files, or tens of MB of text): slower several times over under qemu.
set_tests_properties(Invariants.MangledFiles Invariants.FuzzCorpus
                     BlockEdge.HeaderReadsAcrossTheEdge FullDisk.LargeTableFitsWhereCatFits
                     Mounts.NearlyFullBtrfsIsFilledAsCatFillsIt
                     Mounts.NearlyFullBtrfsTakesALargeTableAsCatDoes
                     Mounts.NearlyFullDisksOfOtherKindsAreFilledAsCatFillsThem
                     PROPERTIES TIMEOUT 180)
# Runs on a terminal paced by their feed, 10 to 25 s.
set_tests_properties(Terminal.ProgressFitsTheWindow Terminal.ProgressOnASlowRun
                     Terminal.ProgressInATerminalThatRewraps Terminal.SignalsEraseTheProgress
                     PROPERTIES TIMEOUT 120)
