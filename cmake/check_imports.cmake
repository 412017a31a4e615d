# Fails when the program imports, at load time, a function it must bind by name at run time:
# a system without it would refuse to start the program instead of falling back.
# Usage: cmake -DOBJDUMP=<objdump> -DEXE=<porvane.exe> -P check_imports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE imports RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} could not read ${EXE}")
endif()
set(bound_at_run_time CreateToolhelp32Snapshot Process32First Process32Next
    GetExtendedTcpTable GetExtendedUdpTable AllocateAndGetTcpExTableFromStack
    AllocateAndGetUdpExTableFromStack AllocateAndGetTcpExTable2FromStack
    AllocateAndGetUdpExTable2FromStack HtmlHelpA GetTcpTable GetUdpTable SetTcpEntry
    GetFileVersionInfoA GetFileVersionInfoSizeA QueryFullProcessImageNameA)
foreach(name ${bound_at_run_time})
  if(imports MATCHES "[ \t]${name}[\r\n]")
    message(FATAL_ERROR "${EXE} imports ${name}; it must be bound with GetProcAddress")
  endif()
endforeach()
# Libraries outside the loader's known set are looked for beside the program before the system
# directory, so these are loaded from the system directory by full path, never imported.
foreach(library IPHLPAPI VERSION PSAPI)
  if(imports MATCHES "DLL Name: ${library}\\.[Dd][Ll][Ll]")
    message(FATAL_ERROR "${EXE} imports ${library}.DLL; it must be loaded from the system directory")
  endif()
endforeach()
if(NOT imports MATCHES "DLL Name: KERNEL32")
  message(FATAL_ERROR "no import table read from ${EXE}")
endif()
message(STATUS "none of the run-time bound functions is imported by ${EXE}")
