# Hardening: the libFuzzer targets (fuzz/, with LODRANE_FUZZ). The end-to-end tests of kills
# mid-rewrite and of hostile command lines are with the other test programs in test/.
if(LODRANE_FUZZ)
  add_subdirectory(fuzz)
endif()
