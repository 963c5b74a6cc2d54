# Hardening of our own targets (the programs and the tests, so that the tests run the code
# as it ships), through the options target `glimro_options`:
# - stack protection of every function with a local array or address taken;
# - fortified library calls (_FORTIFY_SOURCE=2), in optimised builds only: the checks need
#   the optimiser's object sizes, and without optimisation the C library warns. Left out
#   under the sanitizers, which check the same accesses themselves;
# - Linux: a position-independent executable with full RELRO (GOT read-only after start);
# - Windows: DEP, ASLR with high-entropy addresses, and terminal-server awareness.
# A flag the toolchain lacks is left out with a warning; the hardening test then fails.
# GLIMRO_FORTIFY tells the hardening test whether fortified calls are expected.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

function(glimro_harden target)
  check_cxx_compiler_flag(-fstack-protector-strong GLIMRO_HAS_STACK_PROTECTOR)
  if(GLIMRO_HAS_STACK_PROTECTOR)
    target_compile_options(${target} INTERFACE -fstack-protector-strong)
    # On mingw-w64 the driver then links GCC's libssp, statically since the programs are
    # linked with -static: the guard, its failure handler and the _chk functions.
    target_link_options(${target} INTERFACE -fstack-protector-strong)
  else()
    message(WARNING "${CMAKE_CXX_COMPILER} has no -fstack-protector-strong")
  endif()

  set(_optimised Release RelWithDebInfo MinSizeRel)
  if(NOT (GLIMRO_SANITIZE OR GLIMRO_SANITIZE_THREAD) AND CMAKE_BUILD_TYPE IN_LIST _optimised)
    set(CMAKE_REQUIRED_FLAGS "-O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Werror")
    check_cxx_source_compiles([[
      #include <cstring>
      int main(int argc, char** argv) {
        char copy[8];
        std::memcpy(copy, argv[0], static_cast<std::size_t>(argc));
        return copy[0];
      }]] GLIMRO_HAS_FORTIFY)
    unset(CMAKE_REQUIRED_FLAGS)
    if(GLIMRO_HAS_FORTIFY)
      # Undefined first: some compilers predefine it with another level.
      target_compile_options(${target} INTERFACE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
      set(GLIMRO_FORTIFY ON PARENT_SCOPE)
    else()
      message(WARNING "${CMAKE_CXX_COMPILER} cannot build and link with _FORTIFY_SOURCE=2")
      set(GLIMRO_FORTIFY OFF PARENT_SCOPE)
    endif()
  else()
    set(GLIMRO_FORTIFY OFF PARENT_SCOPE)
  endif()

  if(WIN32)
    # GNU ld keeps the .reloc section of an executable linked with --dynamicbase (binutils
    # 2.36 and later), without which the loader could not move the image.
    set(_link_flags --nxcompat --dynamicbase --high-entropy-va --tsaware)
  else()
    set(_link_flags -z,relro -z,now)
    include(CheckPIESupported)
    check_pie_supported(OUTPUT_VARIABLE _pie_output LANGUAGES CXX)
    if(CMAKE_CXX_LINK_PIE_SUPPORTED)
      # Every target that uses ours is compiled position-independent; executables are then
      # linked as PIE.
      set_property(TARGET ${target} PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
    else()
      message(WARNING "The linker cannot make position-independent executables: ${_pie_output}")
    endif()
  endif()
  foreach(_flag IN LISTS _link_flags)
    string(MAKE_C_IDENTIFIER "GLIMRO_LINKER_${_flag}" _var)
    check_linker_flag(CXX "LINKER:${_flag}" ${_var})
    if(${_var})
      target_link_options(${target} INTERFACE "LINKER:${_flag}")
    else()
      message(WARNING "The linker does not take ${_flag}")
    endif()
  endforeach()
endfunction()
