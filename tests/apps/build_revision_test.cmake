# Runs the revision script on small fixture trees and checks the header it writes.
# Inputs: REVISION_SCRIPT, GIT_EXECUTABLE, WORK_DIR.

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(header "${WORK_DIR}/revision.h")

function(git)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -c user.name=test -c user.email=test@example.invalid
            -c commit.gpgsign=false -c init.defaultBranch=main ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "git ${ARGN} failed: ${error}")
  endif()
  set(git_output "${output}" PARENT_SCOPE)
endfunction()

# Runs the script on SOURCE_DIR with GIT and checks the revision it writes.
function(expect_revision source_dir git_executable expected)
  file(REMOVE "${header}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${source_dir}" "-DOUTPUT=${header}"
            "-DGIT_EXECUTABLE=${git_executable}" -P "${REVISION_SCRIPT}"
    RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "revision script failed on ${source_dir}: ${error}")
  endif()
  file(READ "${header}" content)
  if(NOT content MATCHES "#define TRELLAN_BUILD_REVISION \"${expected}\"\n$")
    message(FATAL_ERROR "${source_dir}: expected revision ${expected}, header holds:\n${content}")
  endif()
endfunction()

# A committed repository: the first nine digits of HEAD.
set(repo "${WORK_DIR}/repo")
file(MAKE_DIRECTORY "${repo}")
git(-C "${repo}" init -q)
git(-C "${repo}" commit -q --allow-empty -m first)
git(-C "${repo}" rev-parse HEAD)
string(SUBSTRING "${git_output}" 0 9 head)
expect_revision("${repo}" "${GIT_EXECUTABLE}" "${head}")

# The fixed fallback whenever no revision of the tree itself can be read.
set(fallback "000000000")
file(MAKE_DIRECTORY "${WORK_DIR}/plain")
expect_revision("${WORK_DIR}/plain" "${GIT_EXECUTABLE}" "${fallback}")
expect_revision("${repo}" "" "${fallback}")
# A tarball unpacked inside another repository does not take that repository's commit.
file(MAKE_DIRECTORY "${repo}/unpacked")
expect_revision("${repo}/unpacked" "${GIT_EXECUTABLE}" "${fallback}")
# A repository without any commit yet.
set(empty_repo "${WORK_DIR}/empty_repo")
file(MAKE_DIRECTORY "${empty_repo}")
git(-C "${empty_repo}" init -q)
expect_revision("${empty_repo}" "${GIT_EXECUTABLE}" "${fallback}")

file(REMOVE_RECURSE "${WORK_DIR}")
