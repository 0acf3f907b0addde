# Warnings as errors on gcc and mingw alike, applied to our own targets only.
function(ferrow_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # gcc 12 reports false positives in the standard library's string and vector code at
    # -O2; the sanitizer build checks bounds for real.
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-array-bounds
                                             -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
  if(FERROW_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(FERROW_FUZZ)
    # Coverage for libFuzzer in every library; the harnesses link its driver.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                                             -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(WIN32)
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                 _WIN32_WINNT=0x0601)
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "EXECUTABLE" OR kind STREQUAL "SHARED_LIBRARY")
      # A bare café PC has no mingw runtime: link it in.
      target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
    endif()
    if(kind STREQUAL "EXECUTABLE")
      # The application manifest: long paths, the supported versions of Windows.
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/win32/program.rc)
    endif()
  endif()
endfunction()

# Sources of a folder: the shared files plus those of this platform's side.
function(ferrow_sources out dir)
  file(GLOB shared CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB side CONFIGURE_DEPENDS ${dir}/${FERROW_PLATFORM}/*.cpp)
  set(${out} ${shared} ${side} PARENT_SCOPE)
endfunction()
