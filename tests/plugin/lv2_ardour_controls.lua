-- Ardour's side of lv2_ardour_controls.sh, run by Ardour's headless Lua session tool (ardour7-lua):
--   create DIR NAME URI              a session with one stereo track and the plug-in on it
--   set DIR NAME InputGain=V ...     loads the session and sets the controls given
--   reload DIR NAME                  loads the session
-- and saves the session.
-- Prints one line "<stage> <parameter ID> <value>" for each of the plug-in's control inputs as
-- Ardour's own control list holds them. Every stage waits until the plug-in has processed audio
-- since the last change, polling the engine with a timeout.
local mode, dir, name = arg[1], arg[2], arg[3]

local function fail(message)
    print("error " .. message)
    os.exit(1)
end

local function waitForBlocks(blocks)
    local start = AudioEngine:processed_samples()
    local wanted = blocks * Session:get_block_size()
    for _ = 1, 1000 do
        if AudioEngine:processed_samples() - start >= wanted then
            return
        end
        ARDOUR.LuaAPI.usleep(10000)
    end
    fail("the engine processed no audio in 10 s")
end

local function plexonInsert()
    for route in Session:get_routes():iter() do
        local processor = route:nth_plugin(0)
        if not processor:isnil() then
            return processor
        end
    end
    fail("no plug-in in the session")
end

-- Ardour's controls of the plug-in's parameters: parameter ID -> control. A control input port's
-- ID is its name without spaces.
local function controls(processor)
    local insert = processor:to_insert()
    local plugin = insert:plugin(0)
    local automatable = processor:to_automatable()
    local result = {}
    for port = 0, plugin:parameter_count() - 1 do
        if plugin:parameter_is_control(port) and plugin:parameter_is_input(port) then
            local control = automatable:automation_control(
                Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, port), false)
            local symbol = string.gsub(plugin:parameter_label(port), " ", "")
            if not control:isnil() then
                result[symbol] = control
            end
        end
    end
    -- Parameters offered as patch properties instead of ports have controls of their own.
    for parameter in automatable:all_automatable_params():iter() do
        local control = automatable:automation_control(parameter, false)
        local id = string.match(control:name(), "^property%-.*:([%w_]+)$")
        if id then
            result[id] = control
        end
    end
    return result
end

local function printControls(stage, processor)
    for symbol, control in pairs(controls(processor)) do
        print(string.format("%s %s %.6g", stage, symbol, control:get_value()))
    end
end

local function save()
    if Session:save_state("", false, false, false, false, false) ~= 0 then
        fail("cannot save the session")
    end
end

local function loadSession()
    if not load_session(dir, name) then
        fail("cannot load the session in " .. dir)
    end
    waitForBlocks(4)
    return plexonInsert()
end

if mode == "create" then
    if not create_session(dir, name, 48000) then
        fail("cannot create a session in " .. dir)
    end
    local tracks = Session:new_audio_track(2, 2, nil, 1, "Programme", ARDOUR.PresentationInfo.max_order,
        ARDOUR.TrackMode.Normal, true)
    local processor = ARDOUR.LuaAPI.new_plugin(Session, arg[4], ARDOUR.PluginType.LV2, "")
    if processor:isnil() then
        fail("Ardour does not find " .. arg[4])
    end
    tracks:front():add_processor_by_index(processor, 0, nil, true)
    waitForBlocks(4)
    printControls("inserted", processor)
elseif mode == "set" then
    local processor = loadSession()
    local byName = controls(processor)
    for i = 4, #arg do
        local parameter, value = string.match(arg[i], "^([%w_]+)=(.+)$")
        if not parameter or not byName[parameter] then
            fail("no control " .. arg[i])
        end
        byName[parameter]:set_value(tonumber(value), PBD.GroupControlDisposition.NoGroup)
    end
    waitForBlocks(4)
    printControls("set", processor)
elseif mode == "reload" then
    printControls("reloaded", loadSession())
else
    fail("unknown mode " .. tostring(mode))
end
save()
close_session()
