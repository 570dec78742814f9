# Optional backends: SDL2 (the "sdl" video backend, desktop windows) and
# PulseAudio (the "pulse" sound backend). Each option is AUTO (use it when
# pkg-config finds it), ON (fail without it) or OFF (never). The library, the
# web host and the headless paths build without either; the table of
# backends the library picks from at run time lists what was left out.
set(LUMVARA_WITH_SDL2 AUTO CACHE STRING "Build the SDL2 video backend: AUTO, ON or OFF")
set(LUMVARA_WITH_PULSEAUDIO AUTO CACHE STRING "Build the PulseAudio sound backend: AUTO, ON or OFF")
set_property(CACHE LUMVARA_WITH_SDL2 PROPERTY STRINGS AUTO ON OFF)
set_property(CACHE LUMVARA_WITH_PULSEAUDIO PROPERTY STRINGS AUTO ON OFF)

# lumvara_detect_backend(<option> <result variable> <pkg-config module> <what>)
function(lumvara_detect_backend option result module what)
  string(TOUPPER "${${option}}" choice)
  if(NOT choice MATCHES "^(AUTO|ON|OFF)$")
    message(FATAL_ERROR "${option} is '${${option}}'; use AUTO, ON or OFF")
  endif()
  set(found OFF)
  if(NOT choice STREQUAL "OFF")
    string(MAKE_C_IDENTIFIER "PC_${module}" var)
    if(choice STREQUAL "ON")
      pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${module})
    else()
      pkg_check_modules(${var} QUIET IMPORTED_TARGET ${module})
    endif()
    if(${var}_FOUND)
      set(found ON)
    endif()
  endif()
  if(found)
    message(STATUS "lumvara: ${what}: yes (${option}=${choice})")
  else()
    message(STATUS "lumvara: ${what}: no (${option}=${choice})")
  endif()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

lumvara_detect_backend(LUMVARA_WITH_SDL2 LUMVARA_HAVE_SDL2 sdl2 "SDL2 video backend (sdl)")
lumvara_detect_backend(LUMVARA_WITH_PULSEAUDIO LUMVARA_HAVE_PULSEAUDIO libpulse "PulseAudio sound backend (pulse)")
