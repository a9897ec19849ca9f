#!/usr/bin/python3
"""The validator's own test: a small valid bridge output passes, and each known fault is reported."""

import copy
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import validate_discovery  # noqa: E402

PREFIX = "homeassistant"
ORIGIN = {"name": "zelo-mqtt", "sw_version": "1.0.0"}
BRIDGE = {"identifiers": ["zelo_bridge_zelo"], "name": "Zelo bridge", "model": "zelo-mqtt", "manufacturer": "Zelo",
          "sw_version": "1.0.0"}
PLUG = {"identifiers": ["zelo_plug-01"], "name": "Kettle plug", "manufacturer": "Zelo", "model": "Smart plug",
        "via_device": "zelo_bridge_zelo", "suggested_area": "Kitchen"}
DEVICE_AVAILABILITY = [{"topic": t, "value_template": "{{ value_json.state }}"}
                       for t in ("zelo/bridge/state", "zelo/bridge/cloud", "zelo/plug-01/availability")]


def entity(component, object_id, device, **options):
    config = {"unique_id": f"zelo_{object_id}", "default_entity_id": f"{component}.zelo_{object_id.replace('-', '_')}",
              "device": device, "origin": ORIGIN, "availability_mode": "all",
              "availability": DEVICE_AVAILABILITY if device is PLUG else DEVICE_AVAILABILITY[:1]}
    config.update(options)
    return f"{PREFIX}/{component}/zelo/{object_id}/config", config


def good_output():
    configs = [
        entity("binary_sensor", "bridge_cloud", BRIDGE, name="Cloud connection", device_class="connectivity",
               state_topic="zelo/bridge/cloud", value_template="{{ value_json.state }}", payload_on="online",
               payload_off="offline", entity_category="diagnostic"),
        entity("sensor", "bridge_devices", BRIDGE, name="Devices", state_topic="zelo/bridge/info",
               value_template="{{ value_json.device_count }}", entity_category="diagnostic"),
        entity("button", "bridge_refresh", BRIDGE, name="Refresh", command_topic="zelo/bridge/request/refresh",
               payload_press="{}", entity_category="config"),
        entity("switch", "plug-01_switch_1", PLUG, name=None, state_topic="zelo/plug-01",
               value_template="{{ 'ON' if value_json.switch_1 else 'OFF' }}", command_topic="zelo/plug-01/set",
               payload_on='{"switch_1":true}', payload_off='{"switch_1":false}', state_on="ON", state_off="OFF"),
        entity("sensor", "plug-01_cur_power", PLUG, name="Power", state_topic="zelo/plug-01",
               value_template="{{ (value_json.cur_power / 10**1) | round(1) }}", device_class="power",
               state_class="measurement", unit_of_measurement="W"),
        entity("sensor", "plug-01_add_ele", PLUG, name="Energy", state_topic="zelo/plug-01",
               value_template="{{ (value_json.add_ele / 10**3) | round(3) }}", device_class="energy",
               state_class="total_increasing", unit_of_measurement="kWh"),
        entity("number", "plug-01_countdown_1", PLUG, name="Countdown", state_topic="zelo/plug-01",
               value_template="{{ value_json.countdown_1 }}", command_topic="zelo/plug-01/set",
               command_template='{"countdown_1": {{ value | int }}}', min=0, max=86400, step=1,
               unit_of_measurement="s", device_class="duration", mode="box", entity_category="config"),
        entity("select", "plug-01_mode", PLUG, name="Mode", state_topic="zelo/plug-01",
               value_template="{{ value_json.mode }}", command_topic="zelo/plug-01/set/mode", options=["a", "b c"]),
        entity("sensor", "plug-01_fault", PLUG, name="Fault", state_topic="zelo/plug-01",
               value_template="{{ value_json.fault }}", device_class="enum", options=["ok", "hot"],
               entity_category="diagnostic"),
        entity("light", "plug-01_light", PLUG, name=None, schema="json", state_topic="zelo/plug-01/light",
               command_topic="zelo/plug-01/light/set", supported_color_modes=["color_temp"], color_temp_kelvin=True,
               min_kelvin=2700, max_kelvin=6500, brightness=True, brightness_scale=1000),
        entity("image", "plug-01_snapshot", PLUG, name="Snapshot", url_topic="zelo/plug-01/snapshot"),
    ]
    trigger = {"automation_type": "trigger", "topic": "zelo/plug-01/event", "type": "motion",
               "subtype": "movement_detect_pic", "payload": "movement_detect_pic",
               "value_template": "{{ value_json.event }}", "device": PLUG, "origin": ORIGIN}
    configs.append((f"{PREFIX}/device_automation/zelo/plug-01_movement_detect_pic/config", trigger))
    states = {
        "zelo/bridge/state": {"state": "online"},
        "zelo/bridge/cloud": {"state": "online"},
        "zelo/bridge/info": {"version": "1.0.0", "device_count": 1},
        "zelo/plug-01/availability": {"state": "online"},
        "zelo/plug-01": {"switch_1": True, "cur_power": 1234, "add_ele": 15, "countdown_1": 0, "mode": "b c",
                         "fault": "ok"},
        "zelo/plug-01/light": {"state": "ON", "brightness": 500, "color_mode": "color_temp", "color_temp": 4000},
    }
    lines = [(topic, True, json.dumps(config)) for topic, config in configs]
    lines += [(topic, True, json.dumps(state)) for topic, state in states.items()]
    lines.append(("zelo/plug-01/snapshot", True, "https://media.example.invalid/snap.jpg"))
    return lines


def with_config(lines, object_id, change):
    """The output with the config whose topic holds `/<object_id>/` changed by `change(config)`."""
    out = []
    for topic, retain, payload in lines:
        if f"/{object_id}/config" in topic:
            config = json.loads(payload)
            change(config)
            payload = json.dumps(config)
        out.append((topic, retain, payload))
    return out


def setting(**values):
    return lambda config: config.update(values)


def dropping(key):
    return lambda config: config.pop(key)


# object id, change, the rule that must be reported
CASES = [
    ("plug-01_countdown_1", setting(min=5, max=5), "number"),
    ("plug-01_countdown_1", setting(step=0.0001), "number"),
    ("plug-01_cur_power", setting(device_class="temperature", unit_of_measurement="℃"), "unit"),
    ("plug-01_fault", setting(unit_of_measurement="%"), "enum"),
    ("plug-01_fault", dropping("options"), "enum"),
    ("plug-01_cur_power", setting(value_template="{{ value_json.items }}"), "template"),
    ("plug-01_cur_power", setting(value_template="{{ value_json.nothing }}"), "template"),
    ("plug-01_add_ele", setting(state_class="measurement"), "state-class"),
    ("plug-01_switch_1", setting(value_template="{{ value_json.switch_1 }}"), "render"),
    ("plug-01_switch_1", setting(payload_on="ON"), "command"),
    ("plug-01_countdown_1", setting(command_template="{{ value }}"), "command"),
    ("plug-01_countdown_1", setting(command_template='{"countdown_2": {{ value | int }}}'), "command"),
    ("plug-01_mode", setting(options=[]), "schema"),
    ("plug-01_mode", setting(options=["a", "b"]), "render"),
    ("plug-01_light", setting(supported_color_modes=["onoff", "brightness"]), "schema"),
    ("plug-01_light", setting(min_kelvin=6500, max_kelvin=2700), "light"),
    ("plug-01_light", setting(color_temp_kelvin=False), "light"),
    ("plug-01_snapshot", setting(image_topic="zelo/plug-01/jpeg"), "image"),
    ("plug-01_cur_power", setting(unit_of_measurment="W"), "unknown-key"),
    ("plug-01_cur_power", setting(unique_id="zelo_plug-01_add_ele"), "unique-id"),
    ("plug-01_cur_power", setting(device={**PLUG, "via_device": "zelo_bridge_other"}), "via-device"),
    ("plug-01_cur_power", setting(device={**PLUG, "name": "Another name"}), "device"),
    ("plug-01_cur_power", setting(device={"name": "No ids"}), "schema"),
    ("plug-01_cur_power", setting(device={**PLUG, "area": "Kitchen"}), "schema"),
    ("plug-01_cur_power", setting(state_topic="zelo/plug/01+#"), "schema"),
    ("plug-01_cur_power", setting(availability_mode="latest"), "availability"),
    ("bridge_cloud", setting(payload_on="ON"), "render"),
    ("bridge_devices", setting(entity_category="config"), "entity-category"),
    ("plug-01_movement_detect_pic", dropping("subtype"), "required"),
    ("plug-01_cur_power", setting(device={**PLUG, "identifiers": ["zelo_other"]}), "topic-clash"),
    ("bridge_devices", setting(device=PLUG), "topic-clash"),
]


def main():
    failures = []
    report = validate_discovery.validate([json.dumps({"topic": t, "retain": r, "payload": p})
                                          for t, r, p in good_output()])
    if report.failed or report.configs != 12:
        failures.append("the valid output was not clean:\n  " + "\n  ".join(map(str, report.findings)))
    for object_id, change, rule in CASES:
        lines = with_config(copy.deepcopy(good_output()), object_id, change)
        report = validate_discovery.validate([json.dumps({"topic": t, "retain": r, "payload": p})
                                              for t, r, p in lines])
        if not any(f.severity == "FAIL" and f.rule == rule for f in report.findings):
            failures.append(f"{object_id}: expected a FAIL of rule {rule}, got: "
                            + ("; ".join(map(str, report.findings)) or "nothing"))
    bad_topic = [json.dumps({"topic": f"{PREFIX}/sensor/zelo/plug/01/x/config", "retain": True, "payload": "{}"})]
    if not any(f.rule == "topic" for f in validate_discovery.validate(bad_topic).findings):
        failures.append("a discovery topic with a level too many was not reported")
    for failure in failures:
        print(failure)
    total = len(CASES) + 2
    print(f"{total - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
