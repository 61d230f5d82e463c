# Draws the eight tabs at 1040x780 and one at 520x390 with orvane-editor-png into
# OUT, and checks that each is a PNG of its size. Run by ctest:
#   cmake -DTOOL=... -DOUT=... -P tab_images.cmake
file(MAKE_DIRECTORY "${OUT}")

function(check_png path width height)
  file(READ "${path}" header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 0 16 magic)
  if(NOT magic STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "${path} is not a PNG file")
  endif()
  # IHDR: width and height as big-endian 32-bit numbers at bytes 16 and 20.
  string(SUBSTRING "${header}" 32 8 w)
  string(SUBSTRING "${header}" 40 8 h)
  math(EXPR w "0x${w}")
  math(EXPR h "0x${h}")
  if(NOT w EQUAL width OR NOT h EQUAL height)
    message(FATAL_ERROR "${path} is ${w}x${h}, not ${width}x${height}")
  endif()
endfunction()

function(draw name width height)
  set(path "${OUT}/${name}.png")
  file(REMOVE "${path}")
  execute_process(COMMAND "${TOOL}" --size ${width}x${height} ${ARGN} -o "${path}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "orvane-editor-png ${ARGN} failed (${rc})")
  endif()
  check_png("${path}" ${width} ${height})
endfunction()

foreach(tab RANGE 7)
  draw(editor-tab${tab} 1040 780 --tab ${tab} --preset "Acid Razor")
endforeach()
draw(editor-tab4-520x390 520 390 --tab 4 --preset "Acid Razor")
# The overlays of the README's pictures: the value label, the context menus, the field.
draw(editor-value-label 1040 780 --tab 2 --preset "Acid Razor" --hover 6 --rest)
draw(editor-context-menu 1040 780 --tab 2 --preset "Acid Razor" --menu 6)
draw(editor-panel-menu 1040 780 --menu panel)
draw(editor-value-field 1040 780 --enter 19 --tab 2)
# The SEQUENCER page, playing, and with the generator's panel.
draw(editor-sequencer 1040 780 --sequencer 5 --playing 3 --set "Seq mode=HOST" --preset "Acid Razor")
draw(editor-sequencer-generator 1040 780 --sequencer 2 --generator)

# A wrong option must fail without writing anything.
execute_process(COMMAND "${TOOL}" --tab 9 -o "${OUT}/bad.png" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR EXISTS "${OUT}/bad.png")
  message(FATAL_ERROR "--tab 9 was accepted")
endif()
execute_process(COMMAND "${TOOL}" --menu knob -o "${OUT}/bad.png" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR EXISTS "${OUT}/bad.png")
  message(FATAL_ERROR "--menu knob was accepted")
endif()
execute_process(COMMAND "${TOOL}" --set "Cutoff=loud" -o "${OUT}/bad.png" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR EXISTS "${OUT}/bad.png")
  message(FATAL_ERROR "--set \"Cutoff=loud\" was accepted")
endif()
