# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX
# threads flavour, for std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QVCTRL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QVCTRL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QVCTRL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QVCTRL_MINGW_PREFIX}-windres)
# QVCTRL_WINDOWS_DEPS: where scripts/build-windows installed hidapi, libcurl
# and GoogleTest for Windows.
set(CMAKE_FIND_ROOT_PATH /usr/${QVCTRL_MINGW_PREFIX} ${QVCTRL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static runtime: qvctrl-cli.exe runs without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The tests run under Wine.
find_program(QVCTRL_WINE NAMES wine64 wine)
if(QVCTRL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QVCTRL_WINE})
endif()
