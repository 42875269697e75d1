# Fake accounts for tests: NSS and PAM answered by libnss-wrapper and libpam-wrapper from
# the fixture files in tests/fixtures/accounts (see the README there), never by the
# machine's own accounts.
#
# kvt_use_fake_accounts(<test executable target>)
#   Every ctest test of that GoogleTest executable, and the test discovery that lists
#   them, runs with LD_PRELOAD=libkvt_pam_wrapper_after_fork.so (built here),
#   libkvt_nss_wrapper_one_at_a_time.so (built here), libnss_wrapper.so,
#   libpam_wrapper.so and libkvt_pam_wrapper_in_turn.so (built here), NSS_WRAPPER_PASSWD,
#   NSS_WRAPPER_GROUP, PAM_WRAPPER=1, PAM_WRAPPER_SERVICE_DIR (services "tlld", "kvtweb"
#   and "other"), PAM_MATRIX_PASSWD, KVT_LOGIN_DEFS (the fixture's login range),
#   KVT_FAKE_ACCOUNTS_DIR (the configured fixture
#   folder) and ASAN_OPTIONS with verify_asan_link_order=0.
#   Call it after the target exists (after kvt_add_unit_tests), from any folder.
#
# The fixture is configured into <build>/tests/fixtures/accounts/, which also holds
# with-fake-accounts.sh: it runs any command with the same environment, and
# pam_kvt_test_step.so (target kvt_pam_test_step), a PAM module that tests put into
# their services to make password checks slow or to record them, in-process.

set(KVT_FAKE_ACCOUNTS_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/fixtures/accounts)
set(KVT_FAKE_ACCOUNTS_DIR ${CMAKE_BINARY_DIR}/tests/fixtures/accounts)

find_library(KVT_NSS_WRAPPER_LIBRARY nss_wrapper)
find_library(KVT_PAM_WRAPPER_LIBRARY pam_wrapper)
find_file(KVT_PAM_MATRIX_MODULE pam_matrix.so
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pam_wrapper /usr/lib/pam_wrapper
        /usr/lib64/pam_wrapper
  NO_DEFAULT_PATH)
find_file(KVT_PAM_PERMIT_MODULE pam_permit.so
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/security /lib/${CMAKE_LIBRARY_ARCHITECTURE}/security
        /usr/lib/security /usr/lib64/security
  NO_DEFAULT_PATH)
find_file(KVT_PAM_FAILDELAY_MODULE pam_faildelay.so
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/security /lib/${CMAKE_LIBRARY_ARCHITECTURE}/security
        /usr/lib/security /usr/lib64/security
  NO_DEFAULT_PATH)

# libpam-wrapper picks each process's folder of test services in a way that lets two
# processes starting at once share one; these libraries make the processes pick one at a
# time: pam_wrapper_in_turn.c, preloaded after libpam-wrapper, at a process's start, and
# pam_wrapper_after_fork.c, preloaded in front of it, in a forked child, where
# libpam-wrapper sets itself up again. libnss-wrapper reads its files without a lock:
# nss_wrapper_one_at_a_time.c, preloaded in front of it, makes a process's look-ups go
# one at a time. They are loaded into programs built without the sanitizers (lighttpd),
# so they are built without them, as is the test services' step that waits or records a
# password check (pam_kvt_test_step.c), which the bench's optimised tlld loads too.
if(KVT_BUILD_TESTS AND KVT_PAM_WRAPPER_LIBRARY)
  foreach(part pam_wrapper_in_turn pam_wrapper_after_fork nss_wrapper_one_at_a_time)
    add_library(kvt_${part} SHARED ${KVT_FAKE_ACCOUNTS_SOURCE_DIR}/${part}.c)
    target_link_libraries(kvt_${part} PRIVATE ${CMAKE_DL_LIBS})
    set(KVT_${part}_LIBRARY
        ${KVT_FAKE_ACCOUNTS_DIR}/${CMAKE_SHARED_LIBRARY_PREFIX}kvt_${part}${CMAKE_SHARED_LIBRARY_SUFFIX})
  endforeach()
  add_library(kvt_pam_test_step MODULE ${KVT_FAKE_ACCOUNTS_SOURCE_DIR}/pam_kvt_test_step.c)
  set_target_properties(kvt_pam_test_step PROPERTIES PREFIX "" OUTPUT_NAME pam_kvt_test_step)
  target_link_libraries(kvt_pam_test_step PRIVATE pam m)
  foreach(target kvt_pam_wrapper_in_turn kvt_pam_wrapper_after_fork
                 kvt_nss_wrapper_one_at_a_time kvt_pam_test_step)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${KVT_FAKE_ACCOUNTS_DIR})
  endforeach()
endif()

# Writes the fixture into the build folder once per configure run.
function(_kvt_configure_fake_accounts)
  get_property(done GLOBAL PROPERTY KVT_FAKE_ACCOUNTS_CONFIGURED)
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY KVT_FAKE_ACCOUNTS_CONFIGURED TRUE)

  set(dir ${KVT_FAKE_ACCOUNTS_DIR})
  set(src ${KVT_FAKE_ACCOUNTS_SOURCE_DIR})
  foreach(f passwd group passdb login.defs)
    configure_file(${src}/${f} ${dir}/${f} COPYONLY)
  endforeach()
  foreach(service tlld kvtweb other)
    configure_file(${src}/pam_service.in ${dir}/pam.d/${service} @ONLY)
  endforeach()
  # The same with PAM's failure delay, as pam_unix asks for it without "nodelay".
  configure_file(${src}/pam_service_faildelay.in ${dir}/pam.d/kvt-faildelay @ONLY)

  set(KVT_FAKE_ACCOUNTS_PRELOAD
      "${KVT_pam_wrapper_after_fork_LIBRARY}:${KVT_nss_wrapper_one_at_a_time_LIBRARY}:${KVT_NSS_WRAPPER_LIBRARY}:${KVT_PAM_WRAPPER_LIBRARY}:${KVT_pam_wrapper_in_turn_LIBRARY}")
  configure_file(${src}/with-fake-accounts.sh.in ${dir}/with-fake-accounts.sh @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

  # The variables as name/value pairs, for the ctest scripts below.
  set(vars
    "NSS_WRAPPER_PASSWD=${dir}/passwd"
    "NSS_WRAPPER_GROUP=${dir}/group"
    "PAM_WRAPPER=1"
    "PAM_WRAPPER_SERVICE_DIR=${dir}/pam.d"
    "PAM_WRAPPER_DISABLE_DEEPBIND=1"
    "UID_WRAPPER_DISABLE_DEEPBIND=1"  # the name libpam-wrapper 1.1.4 actually reads
    "NSS_WRAPPER_DISABLE_DEEPBIND=1"
    "PAM_MATRIX_PASSWD=${dir}/passdb"
    "KVT_LOGIN_DEFS=${dir}/login.defs"
    "KVT_FAKE_ACCOUNTS_DIR=${dir}")

  # Test runs get the variables through ENVIRONMENT_MODIFICATION, which leaves the
  # tests' own ENVIRONMENT alone. Discovery (ctest running each executable's include
  # file, which lists its tests) gets them in ctest's own environment, set around that
  # one include file only.
  set(mods "LD_PRELOAD=path_list_prepend:${KVT_FAKE_ACCOUNTS_PRELOAD}"
           "ASAN_OPTIONS=string_append::verify_asan_link_order=0")
  set(begin "# Generated by cmake/KvtFakeAccounts.cmake.\n")
  set(end "# Generated by cmake/KvtFakeAccounts.cmake.\n")
  foreach(v ${vars} "LD_PRELOAD=${KVT_FAKE_ACCOUNTS_PRELOAD}")
    string(REGEX MATCH "^[^=]+" name "${v}")
    string(LENGTH "${name}=" skip)
    string(SUBSTRING "${v}" ${skip} -1 value)
    if(NOT name STREQUAL "LD_PRELOAD")
      list(APPEND mods "${name}=set:${value}")
    endif()
    string(APPEND begin "set(_kvt_saved_${name} \"\$ENV{${name}}\")\nset(ENV{${name}} \"${value}\")\n")
    string(APPEND end "set(ENV{${name}} \"\${_kvt_saved_${name}}\")\n")
  endforeach()
  string(APPEND begin
    "set(_kvt_saved_ASAN_OPTIONS \"\$ENV{ASAN_OPTIONS}\")\n"
    "if(\"\$ENV{ASAN_OPTIONS}\" STREQUAL \"\")\n"
    "  set(ENV{ASAN_OPTIONS} \"verify_asan_link_order=0\")\n"
    "else()\n"
    "  set(ENV{ASAN_OPTIONS} \"\$ENV{ASAN_OPTIONS}:verify_asan_link_order=0\")\n"
    "endif()\n")
  string(APPEND end
    "set(ENV{ASAN_OPTIONS} \"\${_kvt_saved_ASAN_OPTIONS}\")\n"
    "if(NOT \"\${\${KVT_FAKE_ACCOUNTS_TEST_LIST}}\" STREQUAL \"\")\n"
    "  set_tests_properties(\${\${KVT_FAKE_ACCOUNTS_TEST_LIST}}\n"
    "    PROPERTIES ENVIRONMENT_MODIFICATION \"${mods}\")\n"
    "endif()\n"
    "unset(KVT_FAKE_ACCOUNTS_TEST_LIST)\n")
  file(WRITE ${dir}/ctest_begin.cmake "${begin}")
  file(WRITE ${dir}/ctest_end.cmake "${end}")
endfunction()

function(kvt_use_fake_accounts target)
  if(NOT KVT_BUILD_TESTS)
    return()
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "kvt_use_fake_accounts: no target ${target}")
  endif()
  foreach(v KVT_NSS_WRAPPER_LIBRARY KVT_PAM_WRAPPER_LIBRARY KVT_PAM_MATRIX_MODULE
            KVT_PAM_PERMIT_MODULE KVT_PAM_FAILDELAY_MODULE)
    if(NOT ${v})
      message(FATAL_ERROR "kvt_use_fake_accounts: ${v} not found "
                          "(packages libnss-wrapper, libpam-wrapper, libpam-modules)")
    endif()
  endforeach()
  _kvt_configure_fake_accounts()
  # The preloaded libraries and the test services' step, built with the tests.
  add_dependencies(${target} kvt_pam_wrapper_in_turn kvt_pam_wrapper_after_fork
                   kvt_nss_wrapper_one_at_a_time kvt_pam_test_step)

  # Put our two scripts around the target's discovery include file.
  get_target_property(dir ${target} SOURCE_DIR)
  get_property(includes DIRECTORY ${dir} PROPERTY TEST_INCLUDE_FILES)
  if("${KVT_FAKE_ACCOUNTS_DIR}/ctest_list_${target}.cmake" IN_LIST includes)
    return()  # already done
  endif()
  set(result "")
  set(found FALSE)
  foreach(f ${includes})
    if(f MATCHES "/${target}\\[[0-9]+\\]_include\\.cmake$")
      set(found TRUE)
      set(list_file ${KVT_FAKE_ACCOUNTS_DIR}/ctest_list_${target}.cmake)
      file(WRITE ${list_file} "set(KVT_FAKE_ACCOUNTS_TEST_LIST ${target}_TESTS)\n")
      list(APPEND result ${list_file} ${KVT_FAKE_ACCOUNTS_DIR}/ctest_begin.cmake ${f}
                         ${KVT_FAKE_ACCOUNTS_DIR}/ctest_end.cmake)
    else()
      list(APPEND result ${f})
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "kvt_use_fake_accounts: ${target} has no discovered tests "
                        "(call it after kvt_add_unit_tests / kvt_gtest_suites)")
  endif()
  set_property(DIRECTORY ${dir} PROPERTY TEST_INCLUDE_FILES ${result})
endfunction()
