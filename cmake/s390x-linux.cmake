# Cross build for 64-bit big-endian IBM Z (s390x) Linux with Debian's
# g++-s390x-linux-gnu. Every binary is static, so that qemu-s390x runs it with
# no s390x libraries on the machine; the tests and the program under test run
# through the emulator.
#
# FETCHWICK_S390X_SYSROOT names a folder with Debian's s390x OpenSSL packages
# unpacked in it (scripts/s390x-sysroot.sh): libraries and packages are looked
# for there alone, never among the machine's own, and OpenSSL is linked from
# its static libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
find_program(FETCHWICK_QEMU_S390X qemu-s390x REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${FETCHWICK_QEMU_S390X})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The try_compile projects of the configure step read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FETCHWICK_S390X_SYSROOT)
if(FETCHWICK_S390X_SYSROOT)
    set(CMAKE_FIND_ROOT_PATH ${FETCHWICK_S390X_SYSROOT})
    set(OPENSSL_ROOT_DIR ${FETCHWICK_S390X_SYSROOT}/usr)
    set(OPENSSL_USE_STATIC_LIBS TRUE)
    # pkg-config (which FindOpenSSL asks first) reads the sysroot's .pc files
    # alone, not the machine's.
    set(ENV{PKG_CONFIG_LIBDIR}
        ${FETCHWICK_S390X_SYSROOT}/usr/lib/s390x-linux-gnu/pkgconfig:${FETCHWICK_S390X_SYSROOT}/usr/share/pkgconfig)
    set(ENV{PKG_CONFIG_SYSROOT_DIR} ${FETCHWICK_S390X_SYSROOT})
    # Debian keeps the architecture's own OpenSSL headers (configuration.h)
    # in the multiarch folder, which the cross compiler does not search.
    set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES
        ${FETCHWICK_S390X_SYSROOT}/usr/include/s390x-linux-gnu)
    set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
        ${FETCHWICK_S390X_SYSROOT}/usr/include/s390x-linux-gnu)
endif()
