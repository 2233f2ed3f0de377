# The renderer's shaders: each .glsl of this folder is put after
# "#version 330 core" and the shared prelude, checked with glslangValidator
# for its stage (the build stops on an error) and embedded in the library as
# a raw string. The same check runs again as the test
# render_gl_shaders_validate, which needs no graphics device;
# render_gl_shader_computations (label gl) draws with the joined texts.

find_program(GLSLANG glslangValidator REQUIRED)

# In the order of ShaderId: the embedded table is indexed by it.
set(vm_render_gl_shader_names
    ColorVS
    ColorClipVS
    ColorWorldVS
    ColorWorldClipVS
    TwoColorVS
    GlyphVS
    LabelVS
    GridVS
    TexturedVS
    TexturedClipVS
    TexturedWorldVS
    TexturedWorldClipVS
    LitVS
    LitClipVS
    LitWorldVS
    LitWorldClipVS
    NormalLitVS
    NormalLitClipVS
    FlatNormalGS
    FlatNormalClipGS
    FlatNormalWorldGS
    FlatNormalWorldClipGS
    ColorPS
    ColorClipPS
    ColorHighlightPS
    ColorHighlightClipPS
    LitPS
    LitClipPS
    LitHighlightPS
    LitHighlightClipPS
    TexturedPS
    TexturedClipPS
    TexturedHighlightPS
    TexturedHighlightClipPS
    LabelPS
    ObjectIdPS
    ObjectIdClipPS)

# vm_embed_shaders(TARGET): adds the generated file of every checked
# shader text to TARGET's sources.
function(vm_embed_shaders target)
    set(shaderDir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
    set(tool ${shaderDir}/shader_tool.cmake)
    set(prelude ${shaderDir}/prelude.glsl)
    set(outDir ${CMAKE_CURRENT_BINARY_DIR}/shaders)
    set(texts "")
    set(checks "")
    foreach(name ${vm_render_gl_shader_names})
        if(name MATCHES "VS$")
            set(stage vert)
        elseif(name MATCHES "GS$")
            set(stage geom)
        else()
            set(stage frag)
        endif()
        set(text ${outDir}/${name}.${stage})
        add_custom_command(OUTPUT ${text}
            COMMAND ${CMAKE_COMMAND} -DMODE=concat -DPRELUDE=${prelude} -DSOURCE=${shaderDir}/${name}.glsl
                    -DOUTPUT=${text} -P ${tool}
            DEPENDS ${prelude} ${shaderDir}/${name}.glsl ${tool}
            COMMENT "Joining shader ${name}" VERBATIM)
        add_custom_command(OUTPUT ${text}.checked
            COMMAND ${GLSLANG} -S ${stage} ${text}
            COMMAND ${CMAKE_COMMAND} -E touch ${text}.checked
            DEPENDS ${text}
            COMMENT "Checking shader ${name}" VERBATIM)
        list(APPEND texts ${text})
        list(APPEND checks ${text}.checked)
    endforeach()
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/shader_texts.cpp)
    # The lists travel as one word each, joined by "|"; the tool splits them.
    list(JOIN vm_render_gl_shader_names "|" namesArg)
    list(JOIN texts "|" textsArg)
    add_custom_command(OUTPUT ${generated}
        COMMAND ${CMAKE_COMMAND} -DMODE=embed -DOUTPUT=${generated} "-DNAMES=${namesArg}" "-DTEXTS=${textsArg}"
                -P ${tool}
        DEPENDS ${texts} ${checks} ${tool}
        COMMENT "Embedding the renderer's shaders" VERBATIM)
    target_sources(${target} PRIVATE ${generated})

    if(VELDMARK_BUILD_TESTS)
        add_test(NAME render_gl_shaders_validate
            COMMAND ${CMAKE_COMMAND} -DMODE=validate -DVALIDATOR=${GLSLANG} -DPRELUDE=${prelude}
                    -DSHADER_DIR=${shaderDir} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/shader_check
                    "-DNAMES=${namesArg}" -P ${tool})
        # The check itself: a shader with a type error is named, a valid
        # one beside it is not.
        add_test(NAME render_gl_shaders_validate_refuses
            COMMAND ${CMAKE_COMMAND} -DMODE=validate -DVALIDATOR=${GLSLANG} -DPRELUDE=${prelude}
                    -DSHADER_DIR=${CMAKE_CURRENT_SOURCE_DIR}/tests/shader_fixtures
                    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/shader_check_fixtures "-DNAMES=FinePS|MismatchedPS"
                    -P ${tool})
        set_tests_properties(render_gl_shaders_validate_refuses PROPERTIES
            PASS_REGULAR_EXPRESSION "shaders that do not validate: MismatchedPS")

        # What the shaders compute, drawn on llvmpipe from the joined texts
        # and compared with numpy (Debian's python3 with python3-numpy);
        # skipped (77) without a surfaceless EGL display.
        find_program(VM_RENDER_GL_PYTHON3 python3 HINTS /usr/bin)
        if(VM_RENDER_GL_PYTHON3)
            add_test(NAME render_gl_shader_computations
                COMMAND ${VM_RENDER_GL_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_shader_computations.py
                        ${outDir})
            set_tests_properties(render_gl_shader_computations PROPERTIES
                LABELS gl
                SKIP_RETURN_CODE 77
                ENVIRONMENT "EGL_PLATFORM=surfaceless;LIBGL_ALWAYS_SOFTWARE=1;GALLIUM_DRIVER=llvmpipe"
                ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:")
        endif()
    endif()
endfunction()
