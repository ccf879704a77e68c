# Compiles ConsumerMain.cpp against the engine's headers and sources with nothing but the folder
# include paths, then runs it. Fails when a header needs something the project's build adds.
file(GLOB CORE_SOURCES ${SOURCE_DIR}/library/core/*.cpp)
file(GLOB DSP_SOURCES ${SOURCE_DIR}/library/dsp/*.cpp)
file(MAKE_DIRECTORY ${WORK_DIR})
set(program ${WORK_DIR}/consumer)
execute_process(
    COMMAND ${CXX} -std=c++20 -O0 -w
        -I${SOURCE_DIR}/library/core -I${SOURCE_DIR}/library/dsp -I${SOURCE_DIR}/chain
        ${SOURCE_DIR}/tests/standalone/ConsumerMain.cpp ${CORE_SOURCES} ${DSP_SOURCES}
        -lfftw3 -o ${program}
    RESULT_VARIABLE compileResult
    ERROR_VARIABLE compileErrors)
if(NOT compileResult EQUAL 0)
    message(FATAL_ERROR "Standalone compile failed:\n${compileErrors}")
endif()
execute_process(COMMAND ${program} RESULT_VARIABLE runResult OUTPUT_VARIABLE runOutput ERROR_VARIABLE runErrors)
if(NOT runResult EQUAL 0)
    message(FATAL_ERROR "Standalone program failed:\n${runOutput}${runErrors}")
endif()
message(STATUS "${runOutput}")
