# cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P page_font_host_test.cmake
# The page as the build writes it: without a font host no face points at another origin; with one,
# the faces of the font-host block point at it and nothing else of the page changes.
cmake_minimum_required(VERSION 3.25)
set(generator ${SOURCE_DIR}/cmake/page_font_host.cmake)
set(input ${SOURCE_DIR}/src/app/page.html)
file(MAKE_DIRECTORY ${WORK_DIR})
file(READ ${input} source)

function(write_page host out_var)
  set(out ${WORK_DIR}/page-${out_var}.html)
  file(REMOVE ${out})
  execute_process(COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${out} -DFONT_HOST=${host} -P ${generator}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the generator failed for host '${host}'")
  endif()
  file(READ ${out} page)
  set(${out_var} "${page}" PARENT_SCOPE)
endfunction()

function(expect_has page text what)
  string(FIND "${page}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: missing ${text}")
  endif()
endfunction()
function(expect_lacks page text what)
  string(FIND "${page}" "${text}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${what}: unexpected ${text}")
  endif()
endfunction()

write_page("" plain)
foreach(text "@FONT_HOST@" "font-host{" "}font-host" "satoshi-" "url('http" "url(\"http" "url(http" "url('//" "url(//")
  expect_lacks("${plain}" "${text}" "without a font host")
endforeach()
foreach(text "url('fonts/familjen-grotesk/familjen-grotesk-latin-600-normal.woff2')"
             "url('fonts/familjen-grotesk/familjen-grotesk-latin-500-normal.woff2')" "font-family: 'Satoshi', sans-serif;"
             "<script>" "</html>")
  expect_has("${plain}" "${text}" "without a font host")
endforeach()

write_page("https://fonts.example.org:8443" hosted)
expect_lacks("${hosted}" "@FONT_HOST@" "with a font host")
foreach(weight 400 500 700)
  expect_has("${hosted}" "url('https://fonts.example.org:8443/fonts/satoshi/satoshi-${weight}-normal.woff2')" "with a font host")
endforeach()
string(REPLACE "https://fonts.example.org:8443" "@FONT_HOST@" back "${hosted}")
if(NOT back STREQUAL source)
  message(FATAL_ERROR "with a font host: the page differs elsewhere too")
endif()
