# Locating the JDK for the JNI natives (jni/), the Java class (java/) and the
# native test helpers of the Java tests (tests/jni/).
#
# A fresh Debian machine does not set JAVA_HOME, and CMake's FindJNI needs it
# there (the JDK lives under /usr/lib/jvm/<name>, which FindJNI does not
# search by itself). The JDK is therefore derived from the javac that the
# build finds: /usr/bin/javac is a chain of symbolic links ending in
# /usr/lib/jvm/java-17-openjdk-amd64/bin/javac, whose grandparent folder is
# the JDK. The caller's environment is not consulted; -DKELVRA_JAVA_HOME=...
# picks another JDK explicitly.
#
# kelvra_find_jdk() sets, in the caller's scope:
#   KELVRA_JAVA_HOME          the JDK folder, or empty when no javac was found
#   KELVRA_JNI_INCLUDE_DIRS   the folders of jni.h and jni_md.h, or empty
#   KELVRA_JVM_TESTS          ON when the Java tests can run here: a native
#                             build (the shared object is for this machine)
#                             with java and javac found

# A macro, so that what FindJava and FindJNI set (UseJava's add_jar needs
# Java_JAVAC_EXECUTABLE and friends) lands in the including folder's scope.
macro(kelvra_find_jdk)
  if(NOT KELVRA_JAVA_HOME)
    # Programs come from the host even in cross builds (the toolchain files
    # set CMAKE_FIND_ROOT_PATH_MODE_PROGRAM to NEVER).
    find_program(KELVRA_JAVAC_PROGRAM javac)
    if(KELVRA_JAVAC_PROGRAM)
      file(REAL_PATH "${KELVRA_JAVAC_PROGRAM}" _kelvra_javac_real)
      get_filename_component(_kelvra_jdk_bin "${_kelvra_javac_real}" DIRECTORY)
      get_filename_component(_kelvra_jdk "${_kelvra_jdk_bin}" DIRECTORY)
      set(KELVRA_JAVA_HOME "${_kelvra_jdk}" CACHE PATH
          "JDK used for jni.h, javac and the Java tests")
    endif()
  endif()

  set(KELVRA_JNI_INCLUDE_DIRS "")
  set(KELVRA_JVM_TESTS OFF)
  if(KELVRA_JAVA_HOME)
    # FindJNI and FindJava read JAVA_HOME as a CMake variable before the
    # environment; setting it here takes every tool from the same JDK.
    set(JAVA_HOME "${KELVRA_JAVA_HOME}")
    find_package(Java QUIET COMPONENTS Runtime Development)
    if(CMAKE_CROSSCOMPILING)
      # The toolchain files confine header searches to the target's sysroot,
      # where no JDK lives, so FindJNI cannot succeed. The JDK's jni.h and
      # jni_md.h are plain C that depend only on the compiler (jint is int,
      # jlong is long on LP64 and long long otherwise), so the host JDK's
      # headers describe every Linux ABI correctly.
      if(EXISTS "${KELVRA_JAVA_HOME}/include/jni.h"
         AND EXISTS "${KELVRA_JAVA_HOME}/include/linux/jni_md.h")
        set(KELVRA_JNI_INCLUDE_DIRS "${KELVRA_JAVA_HOME}/include"
                                    "${KELVRA_JAVA_HOME}/include/linux")
      endif()
    else()
      # Only the headers are needed (nothing links against the JVM), so a
      # headless JDK without AWT is fine: JNI_FOUND itself is not required.
      find_package(JNI QUIET)
      if(JAVA_INCLUDE_PATH AND JAVA_INCLUDE_PATH2)
        set(KELVRA_JNI_INCLUDE_DIRS "${JAVA_INCLUDE_PATH}" "${JAVA_INCLUDE_PATH2}")
      endif()
      # The shared object is for this machine only in a native build.
      if(Java_FOUND AND KELVRA_JNI_INCLUDE_DIRS)
        set(KELVRA_JVM_TESTS ON)
      endif()
    endif()
  endif()
endmacro()
