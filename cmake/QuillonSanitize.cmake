# Sanitizer builds: QUILLON_SANITIZE names the sanitizers to build our own targets with, as
# -fsanitize takes them ("address,undefined", "thread"; empty, the default, builds without).
# Included from the top CMakeLists.txt before any target is defined, so the flags reach every
# target this project defines and nothing else (libraries found with find_package are prebuilt).
# Undefined behaviour is made fatal (-fno-sanitize-recover=all) so a finding fails its test
# instead of only printing a line; frame pointers keep the reported stacks complete and cheap.
set(QUILLON_SANITIZE "" CACHE STRING
  "Sanitizers for our targets, as -fsanitize= takes them (e.g. address,undefined or thread); empty: none")

if(QUILLON_SANITIZE)
  if(QUILLON_SANITIZE MATCHES "thread" AND QUILLON_SANITIZE MATCHES "address")
    message(FATAL_ERROR "QUILLON_SANITIZE: thread and address cannot be combined (${QUILLON_SANITIZE})")
  endif()
  set(quillon_sanitize_flags -fsanitize=${QUILLON_SANITIZE} -fno-omit-frame-pointer)
  if(QUILLON_SANITIZE MATCHES "undefined")
    list(APPEND quillon_sanitize_flags -fno-sanitize-recover=all)
  endif()
  if(QUILLON_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ warns that ThreadSanitizer does not model atomic_thread_fence; the only fences in our
    # builds are Boost.Asio's (std_fenced_block), which we cannot change, and that warning would
    # otherwise stop a QUILLON_WERROR build.
    list(APPEND quillon_sanitize_flags -Wno-tsan)
  endif()
  add_compile_options(${quillon_sanitize_flags})
  add_link_options(-fsanitize=${QUILLON_SANITIZE})
  message(STATUS "Sanitizers for Quillon's targets: ${QUILLON_SANITIZE}")
endif()
