# Run by CPack after it has gathered the files of a package (after signing) and before it
# makes the package: every file and folder gets the same time, SOURCE_DATE_EPOCH (the
# commit's time unless overridden, set when configuring), which CPack's Debian generator
# also takes for its members from the environment. On Linux the program also loses the
# compiler's .comment and .note sections, as Debian's own packages do.
if(NOT CPACK_GLIMRO_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "No time for the package's files: '${CPACK_GLIMRO_SOURCE_DATE_EPOCH}'")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_GLIMRO_SOURCE_DATE_EPOCH})

if(CPACK_GLIMRO_STRIP_SECTIONS)
  file(GLOB_RECURSE _programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
  foreach(program IN LISTS _programs)
    execute_process(COMMAND ${CPACK_GLIMRO_OBJCOPY} --remove-section=.comment
      --remove-section=.note ${program} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()

# touch on the build host (a Linux system, for both packages): no symbolic links followed.
execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec
  touch -h -d @${CPACK_GLIMRO_SOURCE_DATE_EPOCH} {} +
  COMMAND_ERROR_IS_FATAL ANY)
