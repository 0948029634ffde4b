# The resource folder beside the built program ("resources/…"), laid out as in an install, so that
# resource lookup works the same from a build tree.
find_program(MOVREL_SOX sox REQUIRED)
set(_movrel_resources ${CMAKE_BINARY_DIR}/resources)

# The first-run test sound: two bell tones a sixth apart, made here rather than stored.
add_custom_command(
  OUTPUT ${_movrel_resources}/test-chime.wav
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_movrel_resources}
  COMMAND ${MOVREL_SOX} -D -r 48000 -c 2 -n -b 16 ${_movrel_resources}/test-chime.wav
          synth 1.2 sine 1318.51 sine 1975.53 delay 0 0.16 remix - fade q 0.004 1.2 1.0 norm -6
  COMMENT "Making resources/test-chime.wav"
  VERBATIM)
add_custom_target(movrel_resources ALL DEPENDS ${_movrel_resources}/test-chime.wav)
