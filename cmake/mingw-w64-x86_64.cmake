# Cross build for Windows x86-64 with Debian's MinGW-w64 compiler (POSIX threads, so std::thread
# and std::mutex work as on Linux). Libraries come only from BRISOL_WINDOWS_PREFIX (the dependency
# prefix scripts/build-windows builds) and the compiler's own sysroot, never from the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRISOL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRISOL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRISOL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRISOL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${BRISOL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${BRISOL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(BRISOL_WINDOWS_PREFIX "$ENV{BRISOL_WINDOWS_PREFIX}" CACHE PATH "Windows dependency prefix")
set(CMAKE_FIND_ROOT_PATH /usr/${BRISOL_MINGW_TRIPLE})
if(BRISOL_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${BRISOL_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files only.
if(BRISOL_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${BRISOL_WINDOWS_PREFIX}/lib/pkgconfig:${BRISOL_WINDOWS_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# The exe carries its C and C++ runtimes: it needs no MinGW DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
