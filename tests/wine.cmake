# Tests of the Windows build: GoogleTest built from Debian's sources with the cross
# compiler, and each test program run under Wine (the toolchain's emulator) in a fresh
# Wine prefix that the first test of the run makes.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The test folders that make sense on Windows; the others drive Linux programs.
set(wine_test_folders common console console_screen run settings settings_screen store win32)

set(wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
add_test(NAME wine_prefix COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/make_wine_prefix
                                  ${wine_prefix})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300 LABELS unit)

# add_wine_test(target): the whole test program as one test, run under Wine.
function(add_wine_test name)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 300 LABELS unit
                       ENVIRONMENT "WINEPREFIX=${wine_prefix};WINEDEBUG=-all")
endfunction()
