# DLLs that are not KnownDLLs are delay-loaded: the loader resolves static
# imports before any of the program's code runs, by a search that starts in
# the program's own folder. Delay-loaded ones are loaded on first call, after
# app/DllSearch_msw.cpp has limited the search to System32.
#
# Each lib<name>.a made here shadows mingw-w64's import library of the same
# name (the directory comes first on the link line), so every -l<name> of
# the program and of the static libraries it links resolves to it.
set(OI_DELAY_LOADED_DLLS bcrypt crypt32 oleacc version winhttp
  CACHE STRING "DLLs the Windows program delay-loads (everything it imports that is not a KnownDLL)")
set(OI_DELAYLIB_DIR ${CMAKE_BINARY_DIR}/delayload)

find_program(OI_DLLTOOL NAMES ${CMAKE_C_COMPILER_TARGET}-dlltool i686-w64-mingw32-dlltool REQUIRED)
find_program(OI_NM NAMES i686-w64-mingw32-nm REQUIRED)
set(_delaylibs)
foreach(_dll IN LISTS OI_DELAY_LOADED_DLLS)
  find_file(_importlib_${_dll} lib${_dll}.a PATHS /usr/i686-w64-mingw32/lib NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
  set(_out ${OI_DELAYLIB_DIR}/lib${_dll}.a)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OI_DELAYLIB_DIR}
    COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/make-delaylib.sh ${OI_NM} ${OI_DLLTOOL} ${_importlib_${_dll}} ${_dll}.dll ${_out}
    DEPENDS ${_importlib_${_dll}} ${PROJECT_SOURCE_DIR}/cmake/make-delaylib.sh
    VERBATIM)
  list(APPEND _delaylibs ${_out})
endforeach()
add_custom_target(oi_delaylibs DEPENDS ${_delaylibs})

# pkg-config's libraries come as full paths of mingw-w64's import libraries:
# by name instead, so that the shadowing directory applies to them too.
foreach(_target IN ITEMS PkgConfig::CURL PkgConfig::LIBUSB PkgConfig::SODIUM)
  if(TARGET ${_target})
    get_target_property(_libs ${_target} INTERFACE_LINK_LIBRARIES)
    set(_named)
    foreach(_lib IN LISTS _libs)
      get_filename_component(_file "${_lib}" NAME)
      string(REGEX REPLACE "^lib(.*)\\.a$" "\\1" _name "${_file}")
      if(IS_ABSOLUTE "${_lib}" AND _name IN_LIST OI_DELAY_LOADED_DLLS)
        list(APPEND _named ${_name})
      else()
        list(APPEND _named "${_lib}")
      endif()
    endforeach()
    set_target_properties(${_target} PROPERTIES INTERFACE_LINK_LIBRARIES "${_named}")
  endif()
endforeach()

# For the executable: the shadowing directory, and the helper that resolves
# the imports (mingw-w64's __delayLoadHelper2 in libmingwex).
function(oi_delay_load target)
  add_dependencies(${target} oi_delaylibs)
  target_link_directories(${target} BEFORE PRIVATE ${OI_DELAYLIB_DIR})
endfunction()
