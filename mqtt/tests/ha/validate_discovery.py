#!/usr/bin/python3
"""Checks zelo-mqtt's discovery output the way Home Assistant reads it.

Reads the lines of `zelo-mqtt --print-discovery` ({"topic":…,"retain":bool,"payload":"<text>"}) and,
for every config under the discovery prefix, checks what Home Assistant's MQTT schemas accept: the
keys each platform takes, required keys, value types, device and origin blocks, availability, the
sensor and number device-class/unit/state-class pairs, number ranges, select options, JSON light
colour modes, image topics and device triggers. Across configs: unique ids, and that every
via_device names a published device. Then every template is rendered in a sandboxed Jinja2
environment like Home Assistant's against the retained payload printed for its topic, and the
result is checked against what the platform needs; command templates are rendered with sample
values and must give a JSON object where the command topic is a device's JSON /set topic.

Findings are printed one a line, `FAIL <rule> <topic>: <what>` or `NOTE …`; the exit status is 1
when there is a FAIL. Run with Debian's /usr/bin/python3 and python3-jinja2.
"""

import argparse
import json
import math
import re
import sys
from dataclasses import dataclass, field

import jinja2
from jinja2.sandbox import ImmutableSandboxedEnvironment

# --- Home Assistant's vocabulary ------------------------------------------------------------

# The discovery topic after "<prefix>/" (homeassistant/components/mqtt/discovery.py).
TOPIC_MATCHER = re.compile(r"(?P<component>\w+)/(?:(?P<node_id>[a-zA-Z0-9_-]+)/)?(?P<object_id>[a-zA-Z0-9_-]+)/config")

# Abbreviations Home Assistant expands (abbreviations.py); the ones a bridge is likely to use.
ABBREVIATIONS = {
    "act_t": "action_topic", "atype": "automation_type", "avty": "availability", "avty_mode": "availability_mode",
    "avty_t": "availability_topic", "avty_tpl": "availability_template", "bri_scl": "brightness_scale",
    "cmd_t": "command_topic", "cmd_tpl": "command_template", "cmps": "components", "cont_type": "content_type",
    "def_ent_id": "default_entity_id", "dev": "device", "dev_cla": "device_class", "e": "encoding",
    "en": "enabled_by_default", "ent_cat": "entity_category", "ent_pic": "entity_picture",
    "evt_typ": "event_types", "exp_aft": "expire_after", "frc_upd": "force_update", "fx_list": "effect_list",
    "ic": "icon", "img_e": "image_encoding", "img_t": "image_topic", "json_attr_t": "json_attributes_topic",
    "json_attr_tpl": "json_attributes_template", "lrst_val_tpl": "last_reset_value_template",
    "max_kmp": "max_kelvin", "min_kmp": "min_kelvin", "max_mirs": "max_mireds", "min_mirs": "min_mireds",
    "o": "origin", "obj_id": "object_id", "off_dly": "off_delay", "ops": "options", "opt": "optimistic",
    "p": "platform", "pl": "payload", "pl_avail": "payload_available", "pl_not_avail": "payload_not_available",
    "pl_off": "payload_off", "pl_on": "payload_on", "pl_prs": "payload_press", "pl_rst": "payload_reset",
    "ptrn": "pattern", "ret": "retain", "stat_cla": "state_class", "stat_off": "state_off", "stat_on": "state_on",
    "stat_t": "state_topic", "stype": "subtype", "sug_dsp_prc": "suggested_display_precision",
    "sup_clrm": "supported_color_modes", "t": "topic", "uniq_id": "unique_id", "unit_of_meas": "unit_of_measurement",
    "url_t": "url_topic", "url_tpl": "url_template", "val_tpl": "value_template",
}
DEVICE_ABBREVIATIONS = {
    "cns": "connections", "cu": "configuration_url", "ids": "identifiers", "name": "name", "mf": "manufacturer",
    "mdl": "model", "mdl_id": "model_id", "hw": "hw_version", "sw": "sw_version", "sa": "suggested_area",
    "sn": "serial_number",
}
ORIGIN_ABBREVIATIONS = {"name": "name", "sw": "sw_version", "url": "support_url"}

# Units (homeassistant/const.py).
POWER = {"mW", "W", "kW", "MW", "GW", "TW", "BTU/h"}
ENERGY = {"J", "kJ", "MJ", "GJ", "mWh", "Wh", "kWh", "MWh", "GWh", "TWh", "cal", "kcal", "Mcal", "Gcal"}
CURRENT = {"mA", "A"}
VOLTAGE = {"µV", "mV", "V", "kV", "MV"}
TEMPERATURE = {"°C", "°F", "K"}
PRESSURE = {"Pa", "hPa", "kPa", "bar", "cbar", "mbar", "mmHg", "inHg", "psi"}
LENGTH = {"mm", "cm", "m", "km", "in", "ft", "yd", "mi", "nmi"}
SPEED = {"Beaufort", "ft/s", "in/s", "m/s", "km/h", "kn", "mph", "mm/s"}
VOLUMETRIC_FLUX = {"in/d", "in/h", "mm/d", "mm/h"}
VOLUME = {"ft³", "CCF", "m³", "L", "mL", "gal", "fl. oz."}
MASS = {"g", "kg", "mg", "µg", "oz", "lb", "st"}
INFORMATION = {"bit", "kbit", "Mbit", "Gbit", "B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB",
               "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"}
DATA_RATE = {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "B/s", "kB/s", "MB/s", "GB/s", "KiB/s", "MiB/s", "GiB/s"}
AREA = {"m²", "cm²", "km²", "mm²", "in²", "ft²", "yd²", "mi²", "ac", "ha"}
FREQUENCY = {"Hz", "kHz", "MHz", "GHz"}
DURATION = {"d", "h", "min", "s", "ms", "µs"}
VOLUME_FLOW = {"m³/h", "m³/s", "ft³/min", "L/h", "L/min", "L/s", "gal/min", "mL/s"}
UG_M3 = {"µg/m³"}

# Home Assistant folds the micro sign and the Greek mu together (AMBIGUOUS_UNITS).
def canonical_unit(unit):
    return unit.replace("\u03bc", "\u00b5") if isinstance(unit, str) else unit

# sensor/const.py: DEVICE_CLASS_UNITS (None: no unit allowed) and DEVICE_CLASS_STATE_CLASSES.
ALL_STATE_CLASSES = {"measurement", "measurement_angle", "total", "total_increasing"}
M = {"measurement"}
TOTALS = {"total", "total_increasing"}
SENSOR_CLASSES = {
    "apparent_power": ({"VA"}, M), "aqi": ({None}, M), "area": (AREA, ALL_STATE_CLASSES),
    "atmospheric_pressure": (PRESSURE, M), "battery": ({"%"}, M),
    "blood_glucose_concentration": ({"mg/dL", "mmol/L"}, M), "carbon_monoxide": ({"ppm"}, M),
    "carbon_dioxide": ({"ppm"}, M), "conductivity": ({"S/cm", "µS/cm", "mS/cm"}, M), "current": (CURRENT, M),
    "data_rate": (DATA_RATE, M), "data_size": (INFORMATION, ALL_STATE_CLASSES), "distance": (LENGTH, ALL_STATE_CLASSES),
    "duration": (DURATION, ALL_STATE_CLASSES), "energy": (ENERGY, TOTALS),
    "energy_distance": ({"kWh/100km", "mi/kWh", "km/kWh"}, M), "energy_storage": (ENERGY, M),
    "frequency": (FREQUENCY, M), "gas": ({"CCF", "ft³", "m³", "L"}, TOTALS), "humidity": ({"%"}, M),
    "illuminance": ({"lx"}, M), "irradiance": ({"W/m²", "BTU/(h⋅ft²)"}, M), "moisture": ({"%"}, M),
    "monetary": (None, {"total"}), "nitrogen_dioxide": (UG_M3, M), "nitrogen_monoxide": (UG_M3, M),
    "nitrous_oxide": (UG_M3, M), "ozone": (UG_M3, M), "ph": ({None}, M), "pm1": (UG_M3, M), "pm10": (UG_M3, M),
    "pm25": (UG_M3, M), "power_factor": ({"%", None}, M), "power": (POWER - {"BTU/h"}, M),
    "precipitation": ({"in", "mm", "cm"}, ALL_STATE_CLASSES), "precipitation_intensity": (VOLUMETRIC_FLUX, M),
    "pressure": (PRESSURE, M), "reactive_power": ({"var", "kvar"}, M), "signal_strength": ({"dB", "dBm"}, M),
    "sound_pressure": ({"dB", "dBA"}, M), "speed": (SPEED | VOLUMETRIC_FLUX, M), "sulphur_dioxide": (UG_M3, M),
    "temperature": (TEMPERATURE, M), "volatile_organic_compounds": (UG_M3, M),
    "volatile_organic_compounds_parts": ({"ppb", "ppm"}, M), "voltage": (VOLTAGE, M), "volume": (VOLUME, TOTALS),
    "volume_storage": (VOLUME, M), "volume_flow_rate": (VOLUME_FLOW, M),
    "water": ({"CCF", "ft³", "m³", "gal", "L"}, TOTALS), "weight": (MASS, {"measurement", "total", "total_increasing"}),
    "wind_direction": ({"°"}, {"measurement_angle"}), "wind_speed": (SPEED, M),
}
NON_NUMERIC_SENSOR_CLASSES = {"date", "enum", "timestamp"}
# number/const.py: the numeric sensor classes, with the same units.
NUMBER_CLASSES = {name: units for name, (units, _) in SENSOR_CLASSES.items()}
BINARY_SENSOR_CLASSES = {
    "battery", "battery_charging", "carbon_monoxide", "cold", "connectivity", "door", "garage_door", "gas", "heat",
    "light", "lock", "moisture", "motion", "moving", "occupancy", "opening", "plug", "power", "presence", "problem",
    "running", "safety", "smoke", "sound", "tamper", "update", "vibration", "window",
}
SWITCH_CLASSES = {"outlet", "switch"}
BUTTON_CLASSES = {"identify", "restart", "update"}
EVENT_CLASSES = {"button", "doorbell", "motion"}
COLOR_MODES = {"onoff", "brightness", "color_temp", "hs", "xy", "rgb", "rgbw", "rgbww", "white"}
COLOR_MODES_WITH_BRIGHTNESS = COLOR_MODES - {"onoff"}
DEFAULT_MIN_KELVIN, DEFAULT_MAX_KELVIN = 2000, 6535
MAX_STATE_LENGTH = 255
PAYLOAD_NONE = "None"

# --- findings ---------------------------------------------------------------------------------


@dataclass
class Finding:
    severity: str  # FAIL or NOTE
    rule: str
    topic: str
    message: str

    def __str__(self):
        return f"{self.severity} {self.rule} {self.topic}: {self.message}"


@dataclass
class Report:
    findings: list = field(default_factory=list)
    configs: int = 0

    def fail(self, rule, topic, message):
        self.findings.append(Finding("FAIL", rule, topic, message))

    def note(self, rule, topic, message):
        self.findings.append(Finding("NOTE", rule, topic, message))

    @property
    def failed(self):
        return any(f.severity == "FAIL" for f in self.findings)


# --- value checks, after Home Assistant's config_validation -------------------------------------


class Invalid(Exception):
    pass


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def v_string(value):
    if isinstance(value, str):
        return value
    if is_number(value):
        return str(value)
    raise Invalid(f"needs a string, got {json.dumps(value)}")


def v_string_or_null(value):
    return None if value is None else v_string(value)


def v_boolean(value):
    if not isinstance(value, bool):
        raise Invalid(f"needs a boolean, got {json.dumps(value)}")
    return value


def v_positive_int(value):
    if not isinstance(value, int) or isinstance(value, bool) or value < 0:
        raise Invalid(f"needs a non-negative integer, got {json.dumps(value)}")
    return value


def v_float(value):
    if not is_number(value) or not math.isfinite(value):
        raise Invalid(f"needs a number, got {json.dumps(value)}")
    return float(value)


def v_qos(value):
    if value not in (0, 1, 2) or isinstance(value, bool):
        raise Invalid(f"needs 0, 1 or 2, got {json.dumps(value)}")
    return value


def v_in(*allowed):
    def check(value):
        if value not in allowed:
            raise Invalid(f"needs one of {', '.join(map(str, allowed))}, got {json.dumps(value)}")
        return value
    return check


def v_in_or_null(allowed, what):
    def check(value):
        if value is not None and value not in allowed:
            raise Invalid(f"{json.dumps(value)} is no {what}")
        return value
    return check


def v_string_list(value):
    if isinstance(value, str):  # cv.ensure_list
        value = [value]
    if not isinstance(value, list):
        raise Invalid(f"needs a list of strings, got {json.dumps(value)}")
    return [v_string(item) for item in value]


def v_icon(value):
    if not isinstance(value, str) or ":" not in value:
        raise Invalid(f'needs "prefix:name", got {json.dumps(value)}')
    return value


def v_url(value):
    if not isinstance(value, str) or not re.match(r"https?://[^\s/]+", value):
        raise Invalid(f"needs an http(s) URL, got {json.dumps(value)}")
    return value


def check_topic(value, publish):
    """valid_subscribe_topic / valid_publish_topic, and the conventions: no wildcard, no empty level."""
    if not isinstance(value, str) or not value:
        raise Invalid(f"needs a non-empty topic, got {json.dumps(value)}")
    if len(value.encode("utf-8")) > 65535:
        raise Invalid("topic longer than 65535 bytes")
    if "\0" in value or any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in value):
        raise Invalid(f"topic {json.dumps(value)} holds NUL or a control character")
    if "+" in value or "#" in value:
        raise Invalid(f"topic {json.dumps(value)} holds a wildcard" + (" (refused for publishing)" if publish else ""))
    if "" in value.split("/"):
        raise Invalid(f"topic {json.dumps(value)} has an empty level")
    return value


def v_subscribe_topic(value):
    return check_topic(value, publish=False)


def v_publish_topic(value):
    return check_topic(value, publish=True)


ENV = None


def v_template(value):
    text = v_string(value)
    try:
        environment().parse(text)
    except jinja2.TemplateSyntaxError as error:
        raise Invalid(f"template {json.dumps(text)} does not compile: {error}") from None
    return text


def v_device(value):
    if not isinstance(value, dict):
        raise Invalid("device needs an object")
    device = {DEVICE_ABBREVIATIONS.get(k, k): v for k, v in value.items()}
    unknown = sorted(set(device) - set(DEVICE_KEYS))
    if unknown:
        raise Invalid(f"device block has keys Home Assistant refuses (the whole config is rejected): {', '.join(unknown)}")
    for key, check in DEVICE_KEYS.items():
        if key in device:
            try:
                device[key] = check(device[key])
            except Invalid as error:
                raise Invalid(f"device.{key}: {error}") from None
    if not device.get("identifiers") and not device.get("connections"):
        raise Invalid("device needs at least one value in identifiers or connections")
    return device


def v_connections(value):
    if not isinstance(value, list) or not all(isinstance(c, list) and len(c) == 2 for c in value):
        raise Invalid("connections needs a list of [type, id] pairs")
    return [[v_string(a), v_string(b)] for a, b in value]


DEVICE_KEYS = {
    "identifiers": v_string_list, "connections": v_connections, "manufacturer": v_string, "model": v_string,
    "model_id": v_string, "name": v_string, "hw_version": v_string, "serial_number": v_string,
    "sw_version": v_string, "via_device": v_string, "suggested_area": v_string, "configuration_url": v_url,
}


def v_origin(value):
    if not isinstance(value, dict):
        raise Invalid("origin needs an object")
    origin = {ORIGIN_ABBREVIATIONS.get(k, k): v for k, v in value.items()}
    unknown = sorted(set(origin) - {"name", "sw_version", "support_url"})
    if unknown:
        raise Invalid(f"origin has keys Home Assistant refuses (the config is dropped): {', '.join(unknown)}")
    if "name" not in origin:
        raise Invalid("origin needs a name")
    v_string(origin["name"])
    if "sw_version" in origin:
        v_string(origin["sw_version"])
    if "support_url" in origin:
        v_url(origin["support_url"])
    return origin


def v_availability_list(value):
    if isinstance(value, dict):
        value = [value]
    if not isinstance(value, list) or not value:
        raise Invalid("availability needs a non-empty list")
    entries = []
    for entry in value:
        if not isinstance(entry, dict):
            raise Invalid("availability entries need objects")
        entry = {ABBREVIATIONS.get(k, k): v for k, v in entry.items()}
        unknown = sorted(set(entry) - {"topic", "payload_available", "payload_not_available", "value_template"})
        if unknown:
            raise Invalid(f"availability entry has unknown keys (dropped): {', '.join(unknown)}")
        if "topic" not in entry:
            raise Invalid("availability entry needs a topic")
        v_subscribe_topic(entry["topic"])
        for key in ("payload_available", "payload_not_available"):
            if key in entry:
                v_string(entry[key])
        if "value_template" in entry:
            v_template(entry["value_template"])
        entries.append(entry)
    return entries


def v_options(value):
    options = v_string_list(value)
    if not options:
        raise Invalid("an empty options list is not allowed")
    if any(option == "" for option in options):
        raise Invalid("options hold an empty string")
    if len(set(options)) != len(options):
        raise Invalid("options hold a value twice")
    return options


def v_color_modes(value):
    modes = v_string_list(value)
    for mode in modes:
        if mode not in COLOR_MODES:
            raise Invalid(f"{json.dumps(mode)} is no colour mode")
    if len(set(modes)) != len(modes):
        raise Invalid("supported_color_modes holds a mode twice")
    chosen = set(modes)
    if (not chosen or ("brightness" in chosen and len(chosen) > 1) or ("onoff" in chosen and len(chosen) > 1)
            or ("white" in chosen and not chosen & {"hs", "xy", "rgb", "rgbw", "rgbww"})):
        raise Invalid(f"invalid supported_color_modes {sorted(chosen)}: onoff and brightness must stand alone")
    return modes


def v_regex(value):
    try:
        re.compile(v_string(value))
    except re.error as error:
        raise Invalid(f"pattern does not compile: {error}") from None
    return value


# The keys of each platform's discovery schema (config.py, schemas.py and the platform files).
BASE = {"qos": v_qos, "encoding": v_string}
COMMON = {
    "availability_topic": v_subscribe_topic, "availability_template": v_template,
    "payload_available": v_string, "payload_not_available": v_string,
    "availability_mode": v_in("all", "any", "latest"), "availability": v_availability_list,
    "device": v_device, "entity_picture": v_url, "origin": v_origin, "enabled_by_default": v_boolean,
    "entity_category": v_in("config", "diagnostic"), "icon": v_icon, "json_attributes_topic": v_subscribe_topic,
    "json_attributes_template": v_template, "default_entity_id": v_string, "object_id": v_string,
    "message_expiry_interval": v_positive_int, "unique_id": v_string, "visible_by_default": v_boolean,
    "platform": v_in("mqtt"),
}
RO = {**BASE, "state_topic": v_subscribe_topic, "value_template": v_template}
RW = {**BASE, "command_topic": v_publish_topic, "retain": v_boolean, "state_topic": v_subscribe_topic,
      "optimistic": v_boolean}
NAME = {"name": v_string_or_null}

PLATFORMS = {
    "switch": ({**RW, **NAME, **COMMON, "command_template": v_template, "payload_off": v_string,
                "payload_on": v_string, "state_off": v_string, "state_on": v_string, "value_template": v_template,
                "device_class": v_in_or_null(SWITCH_CLASSES, "switch device class")}, {"command_topic"}),
    "binary_sensor": ({**RO, **NAME, **COMMON, "device_class": v_in_or_null(BINARY_SENSOR_CLASSES,
                                                                            "binary_sensor device class"),
                       "expire_after": v_positive_int, "force_update": v_boolean, "off_delay": v_positive_int,
                       "payload_off": v_string, "payload_on": v_string}, {"state_topic"}),
    "sensor": ({**RO, **NAME, **COMMON,
                "device_class": v_in_or_null(set(SENSOR_CLASSES) | NON_NUMERIC_SENSOR_CLASSES, "sensor device class"),
                "expire_after": v_positive_int, "force_update": v_boolean, "last_reset_value_template": v_template,
                "options": v_string_list, "suggested_display_precision": v_positive_int,
                "state_class": v_in_or_null(ALL_STATE_CLASSES, "state class"),
                "unit_of_measurement": v_string_or_null}, {"state_topic"}),
    "number": ({**RW, **NAME, **COMMON, "command_template": v_template,
                "device_class": v_in_or_null(set(NUMBER_CLASSES), "number device class"), "max": v_float,
                "min": v_float, "mode": v_in("auto", "box", "slider"), "payload_reset": v_string,
                "step": v_float, "unit_of_measurement": v_string_or_null, "value_template": v_template},
               {"command_topic"}),
    "select": ({**RW, **NAME, **COMMON, "command_template": v_template, "options": v_options,
                "value_template": v_template}, {"command_topic", "options"}),
    "button": ({**BASE, **NAME, **COMMON, "command_template": v_template, "command_topic": v_publish_topic,
                "device_class": v_in_or_null(BUTTON_CLASSES, "button device class"), "payload_press": v_string,
                "retain": v_boolean}, {"command_topic"}),
    "image": ({**BASE, **NAME, **COMMON, "content_type": v_string, "url_topic": v_subscribe_topic,
               "image_topic": v_subscribe_topic, "image_encoding": v_in("b64"), "url_template": v_template}, set()),
    "text": ({**RW, **NAME, **COMMON, "command_template": v_template, "max": v_positive_int, "min": v_positive_int,
              "mode": v_in("text", "password"), "pattern": v_regex, "value_template": v_template},
             {"command_topic"}),
    "event": ({**RO, **NAME, **COMMON, "device_class": v_in_or_null(EVENT_CLASSES, "event device class"),
               "event_types": v_options}, {"state_topic", "event_types"}),
    "light": ({**RW, **NAME, **COMMON, "schema": v_in("json"), "brightness": v_boolean,
               "brightness_scale": v_positive_int, "color_temp_kelvin": v_boolean, "effect": v_boolean,
               "effect_list": v_string_list, "flash": v_boolean, "flash_time_long": v_positive_int,
               "flash_time_short": v_positive_int, "max_mireds": v_positive_int, "min_mireds": v_positive_int,
               "max_kelvin": v_positive_int, "min_kelvin": v_positive_int, "supported_color_modes": v_color_modes,
               "transition": v_boolean, "white_scale": v_positive_int}, {"command_topic"}),
    "device_automation": ({**BASE, "automation_type": v_in("trigger"), "device": v_device,
                           "payload": v_string_or_null, "subtype": v_string, "topic": v_subscribe_topic,
                           "type": v_string, "value_template": v_template, "origin": v_origin},
                          {"automation_type", "device", "subtype", "topic", "type"}),
}
# Keys the JSON light schema removed (a config holding them is logged and they are dropped).
LIGHT_REMOVED = {"color_mode", "color_temp", "hs", "rgb", "xy"}

# --- templates, rendered the way Home Assistant renders them -----------------------------------

_SENTINEL = object()


class TemplateFault(Exception):
    pass


def _no_default(name, value):
    raise TemplateFault(f"{name} got invalid input {value!r} and no default was given")


def forgiving_int(value, default=_SENTINEL, base=10):
    result = jinja2.filters.do_int(value, default=_SENTINEL, base=base)
    if result is _SENTINEL:
        return _no_default("int", value) if default is _SENTINEL else default
    return result


def forgiving_float(value, default=_SENTINEL):
    try:
        return float(value)
    except (ValueError, TypeError):
        return _no_default("float", value) if default is _SENTINEL else default


def forgiving_round(value, precision=0, method="common", default=_SENTINEL):
    try:
        multiplier = float(10**precision)
        if method == "ceil":
            value = math.ceil(float(value) * multiplier) / multiplier
        elif method == "floor":
            value = math.floor(float(value) * multiplier) / multiplier
        elif method == "half":
            value = round(float(value) * 2) / 2
        else:
            value = round(float(value), precision)
        return int(value) if precision == 0 else value
    except (ValueError, TypeError):
        return _no_default("round", value) if default is _SENTINEL else default


def to_json(value, ensure_ascii=False, pretty_print=False, sort_keys=False):
    if pretty_print:
        return json.dumps(value, ensure_ascii=ensure_ascii, indent=2, sort_keys=sort_keys)
    return json.dumps(value, ensure_ascii=ensure_ascii, separators=(",", ":"), sort_keys=sort_keys)


def from_json(value, default=_SENTINEL):
    try:
        return json.loads(value)
    except (ValueError, TypeError):
        return _no_default("from_json", value) if default is _SENTINEL else default


class RecordingUndefined(jinja2.Undefined):
    """Home Assistant's undefined renders empty; this one also remembers what was missing."""

    missing = []

    def __init__(self, hint=None, obj=jinja2.utils.missing, name=None, exc=jinja2.exceptions.UndefinedError):
        super().__init__(hint, obj, name, exc)
        RecordingUndefined.missing.append(name if name is not None else hint)


def environment():
    global ENV
    if ENV is None:
        ENV = ImmutableSandboxedEnvironment(extensions=["jinja2.ext.loopcontrols", "jinja2.ext.do"],
                                            undefined=RecordingUndefined)
        ENV.filters.update({"to_json": to_json, "from_json": from_json, "int": forgiving_int,
                            "float": forgiving_float, "round": forgiving_round})
        ENV.globals.update({"int": forgiving_int, "float": forgiving_float})
    return ENV


@dataclass
class Rendered:
    text: str = ""
    error: str = ""
    missing: list = field(default_factory=list)


def render(template, variables):
    RecordingUndefined.missing = []
    try:
        text = environment().from_string(template).render(**variables)
        return Rendered(text=text, missing=[m for m in RecordingUndefined.missing if m])
    except Exception as error:  # noqa: BLE001 - Home Assistant logs any fault and keeps the old state
        return Rendered(error=f"{type(error).__name__}: {error}")


def render_value(template, payload):
    """MqttValueTemplate: `value` is the payload text, `value_json` its JSON when it parses."""
    variables = {"value": payload}
    try:
        variables["value_json"] = json.loads(payload)
    except ValueError:
        pass
    return render(template, variables)


def looks_like_object(text):
    return bool(re.match(r"<(built-in |bound )?(method|function)|<\w[\w.]* object at 0x", text))


# --- the checker ------------------------------------------------------------------------------


@dataclass
class Config:
    topic: str
    component: str
    node: str
    object_id: str
    payload: dict


class Checker:
    def __init__(self, messages, prefix, report):
        self.prefix = prefix
        self.report = report
        self.retained = {}
        self.published = {}
        self.configs = []
        for topic, retain, payload in messages:
            self.published[topic] = payload
            if retain:
                self.retained[topic] = payload
        self.messages = messages

    # The printed state for a topic: retained, else published, else None.
    def state_of(self, topic):
        if topic in self.retained:
            return self.retained[topic]
        return self.published.get(topic)

    def run(self):
        seen = {}
        for topic, retain, payload in self.messages:
            if not topic.startswith(self.prefix + "/") or not topic.endswith("/config"):
                continue
            if topic in seen and seen[topic] != payload:
                self.report.fail("topic", topic, "published twice with different payloads")
            seen[topic] = payload
            if not retain:
                self.report.fail("retain", topic, "a discovery config must be retained")
            config = self.parse(topic, payload)
            if config is not None:
                self.configs.append(config)
        self.report.configs = len(self.configs)
        for config in self.configs:
            self.check(config)
        self.check_across()

    def parse(self, topic, payload):
        match = TOPIC_MATCHER.fullmatch(topic[len(self.prefix) + 1:])
        if not match:
            self.report.fail("topic", topic, "not <prefix>/<component>/[<node_id>/]<object_id>/config with ids of "
                                             "[a-zA-Z0-9_-]: Home Assistant ignores it")
            return None
        if payload == "":
            self.report.note("topic", topic, "empty payload (a removal)")
            return None
        try:
            data = json.loads(payload)
        except ValueError as error:
            self.report.fail("json", topic, f"payload is not JSON: {error}")
            return None
        if not isinstance(data, dict):
            self.report.fail("json", topic, "payload is not a JSON object")
            return None
        data = {ABBREVIATIONS.get(k, k): v for k, v in data.items()}
        if "~" in data:
            base = data.pop("~")
            for key, value in data.items():
                if key.endswith("topic") and isinstance(value, str) and value:
                    if value[0] == "~":
                        data[key] = base + value[1:]
                    elif value[-1] == "~":
                        data[key] = value[:-1] + base
        return Config(topic, match["component"], match["node_id"] or "", match["object_id"], data)

    # --- one config ---

    def check(self, c):
        if c.component not in PLATFORMS:
            self.report.fail("component", c.topic, f"component {c.component} is not checked here")
            return
        keys, required = PLATFORMS[c.component]
        p = c.payload
        if c.component == "light":
            if p.get("schema") != "json":
                self.report.fail("light", c.topic, 'the light needs "schema": "json" (checked as a JSON light)')
            for key in sorted(LIGHT_REMOVED & set(p)):
                self.report.fail("light", c.topic, f"{key} was removed from the JSON light schema")
        for key in sorted(set(p) - set(keys) - (LIGHT_REMOVED if c.component == "light" else set())):
            self.report.fail("unknown-key", c.topic, f"{c.component} has no option {key}: Home Assistant drops it")
        for key in sorted(required - set(p)):
            self.report.fail("required", c.topic, f"{c.component} needs {key}")
        valid = {}
        for key, value in p.items():
            if key not in keys:
                continue
            try:
                valid[key] = keys[key](value)
            except Invalid as error:
                self.report.fail("schema", c.topic, f"{key}: {error}")
        if "availability" in p and "availability_topic" in p:
            self.report.fail("availability", c.topic, "availability and availability_topic are exclusive")
        if "object_id" in p:
            self.report.note("deprecated", c.topic, "object_id is deprecated: use default_entity_id")
        if c.component != "device_automation":
            self.check_entity(c, valid)
        getattr(self, "check_" + c.component)(c, valid)

    def check_entity(self, c, v):
        p = c.payload
        if "unique_id" not in p:
            self.report.fail("unique-id", c.topic, "no unique_id: the entity gets no registry entry and no device")
        if "device" not in p:
            self.report.fail("device", c.topic, "no device block")
        if "origin" not in p:
            self.report.note("origin", c.topic, "no origin block")
        if "default_entity_id" in p:
            entity_id = p["default_entity_id"]
            if not isinstance(entity_id, str) or not re.fullmatch(re.escape(c.component) + r"\.(?!_)[a-z0-9_]+(?<!_)",
                                                                   entity_id) or "__" in entity_id:
                self.report.note("entity-id", c.topic, f"default_entity_id {json.dumps(entity_id)} is no valid "
                                                       f"{c.component} entity id (lower-case letters, digits, single "
                                                       "_): Home Assistant makes one of its own from it")
        device_name = v.get("device", {}).get("name")
        if "name" not in p:
            self.report.note("name", c.topic, f"no name: Home Assistant calls it MQTT {c.component.replace('_', ' ')}")
        elif isinstance(p["name"], str) and isinstance(device_name, str) and p["name"].startswith(device_name):
            self.report.note("name", c.topic, f"name {json.dumps(p['name'])} repeats the device's name; Home "
                                              "Assistant shows both")
        if v.get("entity_category") == "config" and c.component in ("sensor", "binary_sensor"):
            self.report.fail("entity-category", c.topic, f"a {c.component} cannot be in entity_category config: "
                                                         "Home Assistant refuses to add it")
        self.check_availability(c, v)
        self.check_attributes(c, v)

    def check_availability(self, c, v):
        entries = v.get("availability")
        if entries is None and "availability_topic" in v:
            entries = [{"topic": v["availability_topic"], "value_template": v.get("availability_template")}]
        if not entries:
            self.report.fail("availability", c.topic, "no availability: the entity stays available when the bridge "
                                                     "or the device is gone")
            return
        mode = v.get("availability_mode", "latest")
        if len(entries) > 1 and mode != "all":
            self.report.fail("availability", c.topic, f"{len(entries)} availability topics with availability_mode "
                                                     f"{mode}: one online topic makes the entity available")
        for entry in entries:
            on = entry.get("payload_available", v.get("payload_available", "online"))
            off = entry.get("payload_not_available", v.get("payload_not_available", "offline"))
            payload = self.state_of(entry["topic"])
            if payload is None:
                self.report.note("availability", c.topic, f"availability topic {entry['topic']} is not printed")
                continue
            template = entry.get("value_template")
            result = render_value(template, payload) if template else Rendered(text=payload)
            self.expect_one_of(c, "availability", f"availability {entry['topic']}", result, [on, off])

    def check_attributes(self, c, v):
        topic = v.get("json_attributes_topic")
        if topic is None:
            if "json_attributes_template" in v:
                self.report.fail("template", c.topic, "json_attributes_template without json_attributes_topic")
            return
        payload = self.state_of(topic)
        if payload is None:
            self.report.fail("state", c.topic, f"nothing is printed for json_attributes_topic {topic}")
            return
        result = render_value(v["json_attributes_template"], payload) if "json_attributes_template" in v \
            else Rendered(text=payload)
        if self.rendered_ok(c, "json_attributes_template", result):
            try:
                if not isinstance(json.loads(result.text), dict):
                    raise ValueError
            except ValueError:
                self.report.fail("template", c.topic, f"json attributes render {json.dumps(result.text)}, not a "
                                                      "JSON object")

    # The value the entity shows, rendered from its state topic; None when there is nothing to render.
    def state_value(self, c, v, required=True):
        topic = v.get("state_topic")
        if topic is None:
            return None
        payload = self.state_of(topic)
        if payload is None:
            if required:
                self.report.fail("state", c.topic, f"nothing is printed for state_topic {topic}: no template can be "
                                                   "checked and Home Assistant shows unknown")
            return None
        if topic not in self.retained:
            self.report.note("state", c.topic, f"the state on {topic} is not retained")
        template = v.get("value_template")
        result = render_value(template, payload) if template else Rendered(text=payload)
        return result if self.rendered_ok(c, "value_template", result) else None

    def rendered_ok(self, c, what, result):
        if result.error:
            self.report.fail("template", c.topic, f"{what} fails: {result.error}")
            return False
        if result.missing:
            self.report.fail("template", c.topic, f"{what} reads what the payload does not hold: "
                                                  f"{', '.join(map(str, result.missing))} (renders empty)")
            return False
        if looks_like_object(result.text):
            self.report.fail("template", c.topic, f"{what} renders a Python object: {result.text}")
            return False
        return True

    def expect_one_of(self, c, rule, what, result, allowed):
        if not self.rendered_ok(c, what, result):
            return
        if result.text not in allowed:
            self.report.fail(rule, c.topic, f"{what} renders {json.dumps(result.text)}, expected one of "
                                            f"{', '.join(json.dumps(a) for a in allowed)}")

    # Command templates: rendered with `value` as Home Assistant passes it.
    def check_command(self, c, v, samples, rule="command"):
        topic = v.get("command_topic")
        if topic is None:
            return
        template = v.get("command_template")
        state = self.device_state(v)
        for sample in samples:
            result = render(template, {"value": sample}) if template else Rendered(text=str(sample))
            if not self.rendered_ok(c, f"command for {sample!r}", result):
                continue
            if self.is_json_set_topic(topic):
                try:
                    command = json.loads(result.text)
                except ValueError:
                    self.report.fail(rule, c.topic, f"command for {sample!r} is {json.dumps(result.text)}: not "
                                                    f"JSON, but {topic} takes a JSON object")
                    continue
                if not isinstance(command, dict) or not command:
                    self.report.fail(rule, c.topic, f"command for {sample!r} is {result.text}: not a non-empty "
                                                    "JSON object")
                    continue
                if state is not None:
                    unknown = [k for k in command if k not in state]
                    if unknown:
                        self.report.fail(rule, c.topic, f"command for {sample!r} sets {', '.join(unknown)}, which "
                                                        "the device's state does not hold")
            elif result.text == "":
                self.report.fail(rule, c.topic, f"command for {sample!r} is empty")

    # A device's JSON command topic: "<its state topic>/set", where that state is a JSON object.
    def is_json_set_topic(self, topic):
        if not topic.endswith("/set"):
            return False
        state_topic = topic[:-len("/set")]
        return any(c.payload.get("state_topic") == state_topic for c in self.configs) and \
            self.device_state({"state_topic": state_topic}) is not None

    def device_state(self, v):
        payload = self.state_of(v.get("state_topic", ""))
        try:
            state = json.loads(payload) if payload is not None else None
        except ValueError:
            return None
        return state if isinstance(state, dict) else None

    # --- platforms ---

    def check_switch(self, c, v):
        on, off = v.get("payload_on", "ON"), v.get("payload_off", "OFF")
        state_on, state_off = v.get("state_on") or on, v.get("state_off") or off
        result = self.state_value(c, v)
        if result is not None and result.text != PAYLOAD_NONE:
            self.expect_one_of(c, "render", "value_template", result, [state_on, state_off])
        self.check_command(c, v, [on, off])

    def check_binary_sensor(self, c, v):
        result = self.state_value(c, v)
        if result is not None and result.text != PAYLOAD_NONE:
            self.expect_one_of(c, "render", "value_template", result, [v.get("payload_on", "ON"),
                                                                        v.get("payload_off", "OFF")])

    def check_sensor(self, c, v):
        device_class = v.get("device_class")
        state_class = v.get("state_class")
        unit = v.get("unit_of_measurement")
        if isinstance(unit, str) and not unit.strip():
            unit = None
        unit = canonical_unit(unit)
        options = v.get("options")
        if "last_reset_value_template" in v and state_class != "total":
            self.report.fail("sensor", c.topic, f"last_reset_value_template needs state_class total, not {state_class}")
        if options is not None:
            if not options:
                self.report.fail("enum", c.topic, "an empty options list is not allowed")
            if state_class or unit:
                self.report.fail("enum", c.topic, "options cannot go with state_class or unit_of_measurement")
            if device_class != "enum":
                self.report.fail("enum", c.topic, f"options need device_class enum, not {device_class}")
        elif device_class == "enum":
            self.report.fail("enum", c.topic, "device_class enum needs options")
        if device_class in SENSOR_CLASSES:
            units, state_classes = SENSOR_CLASSES[device_class]
            if units is not None and unit not in units:
                self.report.fail("unit", c.topic, f"unit {json.dumps(unit)} is not valid with device_class "
                                                  f"{device_class} (allowed: "
                                                  f"{', '.join(sorted(str(u) for u in units))})")
            if state_class is not None and state_class not in state_classes:
                self.report.fail("state-class", c.topic, f"state_class {state_class} does not fit device_class "
                                                         f"{device_class} (allowed: {', '.join(sorted(state_classes))})")
        elif device_class in NON_NUMERIC_SENSOR_CLASSES and (state_class or (unit and device_class != "enum")):
            self.report.fail("state-class", c.topic, f"device_class {device_class} takes no state_class or unit")
        if state_class == "measurement_angle" and unit != "°":
            self.report.fail("unit", c.topic, "state_class measurement_angle needs unit °")
        result = self.state_value(c, v)
        if result is None or result.text == PAYLOAD_NONE:
            return
        # SensorEntity._numeric_state_expected
        numeric = device_class not in NON_NUMERIC_SENSOR_CLASSES and (
            device_class is not None or state_class is not None or unit is not None
            or "suggested_display_precision" in v)
        if numeric:
            self.expect_number(c, result)
        elif options is not None:
            self.expect_one_of(c, "render", "value_template", result, options)
        else:
            if len(result.text) > MAX_STATE_LENGTH:
                self.report.fail("render", c.topic, f"value renders {len(result.text)} characters; a state holds "
                                                    f"at most {MAX_STATE_LENGTH}")
            if result.text in ("True", "False"):
                self.report.note("render", c.topic, f"value renders the Python boolean {result.text}")

    def expect_number(self, c, result, low=None, high=None):
        try:
            number = float(result.text)
            if not math.isfinite(number):
                raise ValueError
        except ValueError:
            self.report.fail("render", c.topic, f"value_template renders {json.dumps(result.text)}, which is not a "
                                                "number")
            return
        if low is not None and not low <= number <= high:
            self.report.fail("render", c.topic, f"value_template renders {number}, outside [{low}, {high}]: Home "
                                                "Assistant refuses it")

    def check_number(self, c, v):
        low, high = v.get("min", 0.0), v.get("max", 100.0)
        step = v.get("step", 1.0)
        if low >= high:
            self.report.fail("number", c.topic, f"min {low:g} must be below max {high:g} (older Home Assistant "
                                                "refuses min == max too, and the slider cannot move)")
        if step < 0.001:
            self.report.fail("number", c.topic, f"step {step:g} is below Home Assistant's minimum 0.001")
        device_class = v.get("device_class")
        unit = canonical_unit(v.get("unit_of_measurement"))
        if device_class in NUMBER_CLASSES:
            units = NUMBER_CLASSES[device_class]
            if units is not None and unit not in units:
                self.report.fail("unit", c.topic, f"unit {json.dumps(unit)} is not valid with device_class "
                                                  f"{device_class}")
        result = self.state_value(c, v)
        if result is not None and result.text != v.get("payload_reset", PAYLOAD_NONE):
            self.expect_number(c, result, low, high)
        if low < high:
            middle = low + round((high - low) / 2 / step) * step if step > 0 else low
            samples = [low, middle, high]
            # Home Assistant publishes an integral value as an int.
            self.check_command(c, v, [int(s) if float(s).is_integer() else s for s in samples])

    def check_select(self, c, v):
        options = v.get("options") or []
        result = self.state_value(c, v)
        if result is not None and result.text != PAYLOAD_NONE:
            self.expect_one_of(c, "render", "value_template", result, options)
        self.check_command(c, v, options)

    def check_text(self, c, v):
        low, high = v.get("min", 0), v.get("max", MAX_STATE_LENGTH)
        if low >= high:
            self.report.fail("text", c.topic, f"min {low} must be below max {high}")
        if high > MAX_STATE_LENGTH:
            self.report.fail("text", c.topic, f"max {high} is above {MAX_STATE_LENGTH}")
        result = self.state_value(c, v)
        if result is not None:
            if not low <= len(result.text) <= high:
                self.report.fail("render", c.topic, f"value renders {len(result.text)} characters, outside "
                                                    f"[{low}, {high}]")
            if "pattern" in v and not re.match(v["pattern"], result.text):
                self.report.fail("render", c.topic, f"value {json.dumps(result.text)} does not match the pattern")
        self.check_command(c, v, ['Shelf "B" \\ 2', "é ü"])

    def check_button(self, c, v):
        self.check_command(c, v, [v.get("payload_press", "PRESS")])

    def check_image(self, c, v):
        has_url, has_image = "url_topic" in v, "image_topic" in v
        if has_url == has_image:
            self.report.fail("image", c.topic, "needs exactly one of url_topic and image_topic")
        if "content_type" in v and has_url:
            self.report.fail("image", c.topic, "content_type cannot go with url_topic")
        if has_url:
            payload = self.state_of(v["url_topic"])
            if payload is None:
                self.report.note("image", c.topic, f"no URL is printed for {v['url_topic']} (none until a snapshot)")
                return
            result = render_value(v["url_template"], payload) if "url_template" in v else Rendered(text=payload)
            if self.rendered_ok(c, "url_template", result) and not re.match(r"https?://", result.text):
                self.report.fail("image", c.topic, f"url renders {json.dumps(result.text[:80])}, not an http(s) URL")

    def check_event(self, c, v):
        pass  # events are not retained: there is no state to render

    def check_light(self, c, v):
        modes = v.get("supported_color_modes")
        if modes is None and "supported_color_modes" in c.payload:
            return  # refused by the schema, reported there
        if modes is None:
            self.report.fail("light", c.topic, "no supported_color_modes: Home Assistant assumes onoff or brightness")
            modes = ["brightness"] if v.get("brightness") else ["onoff"]
        kelvin = v.get("color_temp_kelvin", False)
        low, high = v.get("min_kelvin", DEFAULT_MIN_KELVIN), v.get("max_kelvin", DEFAULT_MAX_KELVIN)
        if "color_temp" in modes:
            if not kelvin:
                self.report.fail("light", c.topic, "color_temp without color_temp_kelvin: states and commands are "
                                                   "read as mireds")
            if "min_mireds" in v or "max_mireds" in v:
                self.report.note("light", c.topic, "min/max_mireds override min/max_kelvin")
        if low >= high:
            self.report.fail("light", c.topic, f"min_kelvin {low} must be below max_kelvin {high}")
        scale = v.get("brightness_scale", 255)
        if scale < 1:
            self.report.fail("light", c.topic, "brightness_scale must be at least 1")
        topic = v.get("state_topic")
        if topic is None:
            self.report.note("light", c.topic, "no state_topic: the light is optimistic")
            return
        payload = self.state_of(topic)
        if payload is None:
            self.report.fail("state", c.topic, f"nothing is printed for state_topic {topic}")
            return
        try:
            state = json.loads(payload)
        except ValueError:
            state = None
        if not isinstance(state, dict):
            self.report.fail("light-state", c.topic, f"state {json.dumps(payload[:80])} is not a JSON object")
            return
        if "state" not in state or state["state"] not in ("ON", "OFF", None):
            self.report.fail("light-state", c.topic, f'state needs "state": "ON", "OFF" or null, got {payload}')
        if "color_mode" in state:
            if state["color_mode"] not in modes:
                self.report.fail("light-state", c.topic, f"color_mode {json.dumps(state['color_mode'])} is not in "
                                                         f"supported_color_modes {modes}")
            elif state["color_mode"] == "color_temp":
                t = state.get("color_temp")
                if not is_number(t):
                    self.report.fail("light-state", c.topic, "color_mode color_temp without a numeric color_temp")
                elif kelvin and not low <= t <= high:
                    self.report.fail("light-state", c.topic, f"color_temp {t} K is outside [{low}, {high}]")
        elif len(modes) > 1:
            self.report.fail("light-state", c.topic, "no color_mode in the state of a light with several modes")
        if set(modes) & COLOR_MODES_WITH_BRIGHTNESS:
            if "brightness" not in state:
                self.report.fail("light-state", c.topic, f"modes {modes} carry brightness, but the state has none: "
                                                         "Home Assistant shows a level slider and sends brightness "
                                                         f"(1..{scale}) in its commands, which the light must take")
            elif not is_number(state["brightness"]) or not 0 <= state["brightness"] <= scale:
                self.report.fail("light-state", c.topic, f"brightness {state['brightness']} is outside "
                                                         f"[0, {scale}] (brightness_scale)")

    def check_device_automation(self, c, v):
        pass  # its keys are all checked by the schema; a trigger has no retained state

    # --- across configs ---

    def check_across(self):
        unique = {}
        devices = {}
        for c in self.configs:
            uid = c.payload.get("unique_id")
            if isinstance(uid, str):
                if uid in unique:
                    other = unique[uid]
                    same = other.component == c.component
                    self.report.fail("unique-id", c.topic, f"unique_id {uid} is also used by {other.topic}" + (
                        ": Home Assistant keeps one of them" if same else
                        " (Home Assistant scopes unique ids by platform, but each entity needs its own)"))
                else:
                    unique[uid] = c
            block = c.payload.get("device")
            if isinstance(block, dict):
                try:
                    device = v_device(block)
                except Invalid:
                    continue
                ids = tuple(device.get("identifiers") or ()) or tuple(map(tuple, device.get("connections") or ()))
                devices.setdefault(ids, []).append((c, device))
        known = {i for ids in devices for i in ids}
        self.check_shared_topics(devices)
        triggers = {}
        for c in self.configs:
            if c.component == "device_automation" and isinstance(c.payload.get("device"), dict):
                key = (json.dumps(c.payload["device"].get("identifiers")), c.payload.get("type"),
                       c.payload.get("subtype"))
                if key in triggers:
                    self.report.fail("trigger", c.topic, f"type {key[1]} and subtype {key[2]} repeat "
                                                         f"{triggers[key]} for the same device")
                triggers.setdefault(key, c.topic)
        for ids, blocks in devices.items():
            first_config, first = blocks[0]
            for config, device in blocks[1:]:
                if device != first:
                    keys = sorted(k for k in set(device) | set(first) if device.get(k) != first.get(k))
                    self.report.fail("device", config.topic, f"device {ids[0]} differs from {first_config.topic} in "
                                                             f"{', '.join(keys)}: Home Assistant keeps whichever "
                                                             "came last")
            for config, device in blocks:
                via = device.get("via_device")
                if via is not None and via not in known:
                    self.report.fail("via-device", config.topic, f"via_device {via} names no device of any config")
                if via is not None and via in ids:
                    self.report.fail("via-device", config.topic, "a device cannot be its own via_device")


    # A topic an entity reads or writes belongs to one device, and no device's lies in the bridge's own
    # namespace (the topics of the device the others name as via_device).
    def check_shared_topics(self, devices):
        owners = {}
        bridge_topics = []
        bridges = via_targets_of(devices)
        for ids, blocks in devices.items():
            is_bridge = bool(set(ids) & bridges)
            for config, _ in blocks:
                for key in OWN_TOPIC_KEYS:
                    topic = config.payload.get(key)
                    if not isinstance(topic, str):
                        continue
                    owners.setdefault(topic, {}).setdefault(ids, config.topic)
                    if is_bridge:
                        bridge_topics.append(topic)
        for topic, by_device in owners.items():
            if len(by_device) > 1:
                topics = sorted(by_device.values())
                self.report.fail("topic-clash", topics[1], f"{topic} is used by two devices (also {topics[0]})")
        if not bridge_topics:
            return
        levels = [t.split("/") for t in bridge_topics]
        common = []
        for parts in zip(*levels):
            if len(set(parts)) != 1:
                break
            common.append(parts[0])
        if len(common) < 2:
            return
        namespace = "/".join(common)
        for topic, by_device in owners.items():
            for ids, config_topic in by_device.items():
                if (topic == namespace or topic.startswith(namespace + "/")) and not set(ids) & bridges:
                    self.report.fail("topic-clash", config_topic, f"{topic} lies in the bridge's own {namespace}/")


OWN_TOPIC_KEYS = ("state_topic", "command_topic", "json_attributes_topic", "url_topic", "image_topic", "topic")


def via_targets_of(devices):
    return {b[1].get("via_device") for blocks in devices.values() for b in blocks} - {None}


def read_messages(lines, report):
    messages = []
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line:
            continue
        try:
            entry = json.loads(line)
            if not isinstance(entry, dict) or set(entry) != {"topic", "retain", "payload"}:
                raise ValueError("needs exactly topic, retain and payload")
            if not isinstance(entry["topic"], str) or not isinstance(entry["retain"], bool) or \
                    not isinstance(entry["payload"], str):
                raise ValueError("topic and payload must be strings, retain a boolean")
        except ValueError as error:
            report.fail("line", f"line {number}", f"{error}: {line[:120]}")
            continue
        messages.append((entry["topic"], entry["retain"], entry["payload"]))
    return messages


def validate(lines, prefix="homeassistant"):
    report = Report()
    Checker(read_messages(lines, report), prefix, report).run()
    return report


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("file", nargs="?", default="-", help="the --print-discovery lines (default: stdin)")
    parser.add_argument("--discovery-prefix", default="homeassistant")
    parser.add_argument("--min-configs", type=int, default=1, help="fail with fewer configs than this")
    args = parser.parse_args(argv)
    stream = sys.stdin if args.file == "-" else open(args.file, encoding="utf-8")
    with stream:
        report = validate(stream.read().splitlines(), args.discovery_prefix)
    if report.configs < args.min_configs:
        report.fail("count", args.discovery_prefix, f"{report.configs} configs, expected at least {args.min_configs}")
    for finding in report.findings:
        print(finding)
    fails = sum(f.severity == "FAIL" for f in report.findings)
    print(f"{report.configs} configs checked: {fails} failed checks, {len(report.findings) - fails} notes")
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
