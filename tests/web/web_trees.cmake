# The web tests' trees (tests/web and tests/browser include this).

# kvt_web_tree_of(OWNER ROOT_VAR FIXTURE_VAR): a tree of OWNER's own (a test program or
# a browser family), made from the fixture "web_install" (copy_tree.sh: its programs
# linked, its other files copied) by the fixture test "web_tree.OWNER": the tests that
# write a tree's userbase, or show what it holds (the list pages mark the objects that
# have settings), take turns within one owner and run beside those of the others.
function(kvt_web_tree_of owner root_var fixture_var)
  set(root ${PROJECT_BINARY_DIR}/tests/web/trees/${owner})
  add_test(NAME web_tree.${owner}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/web/copy_tree.sh ${PROJECT_BINARY_DIR}/tests/web/root ${root})
  set_tests_properties(web_tree.${owner} PROPERTIES FIXTURES_REQUIRED kvt_web_tree
                       FIXTURES_SETUP kvt_web_tree.${owner} TIMEOUT 300 COST 500)
  set(${root_var} ${root} PARENT_SCOPE)
  set(${fixture_var} kvt_web_tree.${owner} PARENT_SCOPE)
endfunction()
