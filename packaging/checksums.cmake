# Run by CPack after it has made the packages, before it copies them into the build folder:
# writes a zip again in its reproducible form (reproducible_zip.py), then SHA256SUMS there,
# one line per package in the form that `sha256sum -c` checks, and, when the zip's download
# address is set, the winget manifests of the zip in winget/<identifier>/<version>/, with
# the same version and hash.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_GLIMRO_SOURCE_DATE_EPOCH})
set(_winget ${CPACK_PACKAGE_DIRECTORY}/winget)
file(REMOVE_RECURSE ${_winget})
set(_sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(name MATCHES "\\.zip$")
    execute_process(COMMAND ${CPACK_GLIMRO_PYTHON}
      ${CPACK_GLIMRO_PACKAGING_DIR}/reproducible_zip.py ${package}
      ${CPACK_GLIMRO_SOURCE_DATE_EPOCH} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(SHA256 ${package} hash)
  string(APPEND _sums "${hash}  ${name}\n")

  if(name MATCHES "\\.zip$" AND NOT CPACK_GLIMRO_WINGET_URL STREQUAL "")
    set(ID ${CPACK_GLIMRO_WINGET_ID})
    set(VERSION ${CPACK_GLIMRO_VERSION})
    set(URL ${CPACK_GLIMRO_WINGET_URL})
    string(TOUPPER ${hash} SHA256)
    # The commit's date (string(TIMESTAMP) takes SOURCE_DATE_EPOCH).
    string(TIMESTAMP RELEASE_DATE "%Y-%m-%d" UTC)
    set(_folder ${_winget}/${ID}/${VERSION})
    foreach(kind version installer locale.ja-JP locale.en-US)
      if(kind STREQUAL "version")
        set(_file ${ID}.yaml)
      else()
        set(_file ${ID}.${kind}.yaml)
      endif()
      configure_file(${CPACK_GLIMRO_PACKAGING_DIR}/winget/${kind}.yaml.in ${_folder}/${_file}
        @ONLY NEWLINE_STYLE LF)
    endforeach()
    message(STATUS "winget manifests in ${_folder}")
  endif()
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${_sums}")
