# Makes the "python-stdlib" resource folder: a symbolic link to every entry of the system's Python standard library
# (its "lib-dynload" included) and a copy of the application's own modules.
#   cmake -DDEST=<folder> -DSTDLIB=<system stdlib folder> -DMODULES=<file;file> -P MakePythonStdlib.cmake
if(NOT DEST OR NOT STDLIB)
  message(FATAL_ERROR "MakePythonStdlib: DEST and STDLIB are required")
endif()
if(NOT EXISTS "${STDLIB}/encodings/__init__.py" OR NOT IS_DIRECTORY "${STDLIB}/lib-dynload")
  message(FATAL_ERROR "MakePythonStdlib: ${STDLIB} is not a Python standard library with lib-dynload")
endif()
file(MAKE_DIRECTORY "${DEST}")
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${STDLIB}" "${STDLIB}/*")
foreach(entry IN LISTS entries)
  # Compiled files of the folder's own modules go to its own cache; third-party packages stay out.
  if(entry STREQUAL "__pycache__" OR entry STREQUAL "site-packages" OR entry STREQUAL "dist-packages")
    continue()
  endif()
  if(NOT IS_SYMLINK "${DEST}/${entry}" AND NOT EXISTS "${DEST}/${entry}")
    file(CREATE_LINK "${STDLIB}/${entry}" "${DEST}/${entry}" SYMBOLIC)
  endif()
endforeach()
foreach(module IN LISTS MODULES)
  get_filename_component(name "${module}" NAME)
  configure_file("${module}" "${DEST}/${name}" COPYONLY)
endforeach()
