# Install step: makes the secret that signs "KVT_TAG_KEY", <prefix>/etc/kvt_tagkey:
# 32 random bytes, mode 0600, outside the served tree. An existing secret is kept, so a
# re-install does not void the sessions that are open. When KVT_CGI_USER names the
# account the web server runs the programs as, the file is handed to that account.
# Runs in the install script (CMAKE_INSTALL_PREFIX set), or alone with cmake -P.
set(_kvt_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/etc/kvt_tagkey")
if(NOT EXISTS "${_kvt_key}")
  get_filename_component(_kvt_etc "${_kvt_key}" DIRECTORY)
  file(MAKE_DIRECTORY "${_kvt_etc}")
  execute_process(
    COMMAND sh -c "umask 077 && head -c 32 /dev/urandom > \"$1.new\" && chmod 600 \"$1.new\" && mv \"$1.new\" \"$1\""
            sh "${_kvt_key}"
    RESULT_VARIABLE _kvt_rc)
  if(NOT _kvt_rc EQUAL 0)
    message(FATAL_ERROR "could not create ${_kvt_key}")
  endif()
  message(STATUS "Generated: ${_kvt_key}")
endif()
if(KVT_CGI_USER)
  execute_process(COMMAND chown "${KVT_CGI_USER}" "${_kvt_key}" RESULT_VARIABLE _kvt_rc)
  if(NOT _kvt_rc EQUAL 0)
    message(FATAL_ERROR "could not hand ${_kvt_key} to ${KVT_CGI_USER}")
  endif()
endif()
