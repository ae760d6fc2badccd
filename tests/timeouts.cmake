# The longer timeouts, set once the discovered tests are known (ctest includes this after
# them). Each is a few times what the test takes on two busy cores, natively and under
# AddressSanitizer, with room for qemu and wine; every other test has a minute (none of them
# took 8 s under AddressSanitizer on two busy cores), so that a hang fails fast and names
# itself.
# 4 GiB of input: 30 s natively, 60 to 70 s under AddressSanitizer.
set_tests_properties(HugeFile.DataSizeOfFourGibibytes HugeFile.FourGibibytesThroughAPipe
                     HugeFile.Rf64BeyondFourGibibytes PROPERTIES TIMEOUT 300)
# Much computing (many files, or tens of MB of text): 10 to 25 s under AddressSanitizer,
# several times slower under qemu.
set_tests_properties(Invariants.MangledFiles Invariants.FuzzCorpus
                     BlockEdge.HeaderReadsAcrossTheEdge FullDisk.TableFitsWhereCatFits
                     FullDisk.LargeTableFitsWhereCatFits
                     Mounts.NearlyFullBtrfsIsFilledAsCatFillsIt
                     Mounts.NearlyFullBtrfsTakesALargeTableAsCatDoes
                     Mounts.NearlyFullDisksOfOtherKindsAreFilledAsCatFillsThem
                     PROPERTIES TIMEOUT 180)
# Runs on a terminal paced by their feed: 10 to 25 s, wherever they run.
set_tests_properties(Terminal.ProgressFitsTheWindow Terminal.ProgressOnASlowRun
                     Terminal.ProgressInATerminalThatRewraps Terminal.SignalsEraseTheProgress
                     PROPERTIES TIMEOUT 120)
