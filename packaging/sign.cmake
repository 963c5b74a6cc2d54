# Run by CPack after it has gathered the files of the zip and before it makes the zip:
# signs glimro-dice.exe with osslsigncode when a code-signing certificate is given. The
# settings come from the configure step (GLIMRO_SIGN_PKCS12, GLIMRO_SIGN_PASSWORD_FILE,
# GLIMRO_SIGN_TIMESTAMP_URL); environment variables of the same names take their place.
# The password stays in its file: osslsigncode reads it from there, and no command line or
# log line holds it.
foreach(setting PKCS12 PASSWORD_FILE TIMESTAMP_URL)
  if(DEFINED ENV{GLIMRO_SIGN_${setting}})
    set(_${setting} "$ENV{GLIMRO_SIGN_${setting}}")
  else()
    set(_${setting} "${CPACK_GLIMRO_SIGN_${setting}}")
  endif()
endforeach()
if(_PKCS12 STREQUAL "")
  message(STATUS "glimro-dice.exe is not signed (no GLIMRO_SIGN_PKCS12 given)")
  return()
endif()
if(NOT EXISTS "${_PKCS12}" OR NOT EXISTS "${_PASSWORD_FILE}")
  message(FATAL_ERROR "Signing needs GLIMRO_SIGN_PKCS12 and GLIMRO_SIGN_PASSWORD_FILE to name "
                      "existing files: '${_PKCS12}', '${_PASSWORD_FILE}'")
endif()
find_program(_osslsigncode osslsigncode REQUIRED)

file(GLOB_RECURSE _exe "${CPACK_TEMPORARY_DIRECTORY}/glimro-dice.exe")
list(LENGTH _exe _count)
if(NOT _count EQUAL 1)
  message(FATAL_ERROR "Expected one glimro-dice.exe to sign under ${CPACK_TEMPORARY_DIRECTORY}, "
                      "found ${_count}")
endif()
set(_args sign -pkcs12 "${_PKCS12}" -readpass "${_PASSWORD_FILE}" -h sha256
  -n "テイマーとペルキア検索 ${CPACK_GLIMRO_VERSION}")
if(NOT _TIMESTAMP_URL STREQUAL "")
  list(APPEND _args -t "${_TIMESTAMP_URL}")
endif()
execute_process(COMMAND ${_osslsigncode} ${_args} -in "${_exe}" -out "${_exe}.signed"
  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _status EQUAL 0)
  file(REMOVE "${_exe}.signed")
  message(FATAL_ERROR "osslsigncode could not sign glimro-dice.exe (${_status}):\n${_out}")
endif()
file(RENAME "${_exe}.signed" "${_exe}")
message(STATUS "glimro-dice.exe signed with ${_PKCS12}")
