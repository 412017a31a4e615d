# The Win32 test program as CTest tests: one test a suite, named win32.<Suite>, so a failure
# names its suite and `ctest -R win32.<Suite>` runs one alone. The suites that take longest
# are split further into one test each (win32.<Suite>.<Test>). They all share the Wine
# prefix (its registry and desktop), so none runs beside another.
set(WIN32_SPLIT_SUITES AppIntegration WhoisDialogWine HelpAndAboutCommands Export SettingsRobustnessApp
    Responsiveness HostLinuxHelper HostOwnersReal EndProcess HostActions)
set(WIN32_SLOW_SUITES Responsiveness SettingsRobustnessApp HostLinuxHelper HostOwnersReal HostOwnerScanUnderWine
    HostActions)

set(win32_test_files ${WIN32_TESTS})
set(win32_suites)
foreach(file ${win32_test_files})
  # A test added to a file is registered at the next build.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} lines REGEX "^TEST(_F|_P)?\\(")
  foreach(line ${lines})
    string(REGEX MATCH "^TEST(_F|_P)?\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\)" found "${line}")
    if(NOT found)
      continue()
    endif()
    set(suite ${CMAKE_MATCH_2})
    set(name ${CMAKE_MATCH_3})
    if(name MATCHES "^DISABLED_")
      continue()
    endif()
    list(APPEND win32_suites ${suite})
    list(APPEND win32_tests_of_${suite} ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES win32_suites)

function(add_win32_test name filter timeout)
  add_test(NAME ${name} COMMAND porvane_win32_tests --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} RESOURCE_LOCK wine_prefix)
endfunction()

foreach(suite ${win32_suites})
  set(timeout 600)
  if(suite IN_LIST WIN32_SLOW_SUITES)
    set(timeout 1200)
  endif()
  if(suite IN_LIST WIN32_SPLIT_SUITES)
    list(REMOVE_DUPLICATES win32_tests_of_${suite})
    foreach(name ${win32_tests_of_${suite}})
      # A parameterised suite's tests carry its instantiation's prefix and a suffix each.
      add_win32_test(win32.${suite}.${name} "${suite}.${name}:*/${suite}.${name}/*" ${timeout})
    endforeach()
  else()
    add_win32_test(win32.${suite} "${suite}.*:*/${suite}.*" ${timeout})
  endif()
endforeach()
