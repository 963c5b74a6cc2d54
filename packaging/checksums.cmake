# Run by CPack after it has made the packages, before it copies them into the build folder:
# writes SHA256SUMS there, one line per package in the form that `sha256sum -c` checks.
set(_sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(SHA256 ${package} hash)
  get_filename_component(name ${package} NAME)
  string(APPEND _sums "${hash}  ${name}\n")
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${_sums}")
