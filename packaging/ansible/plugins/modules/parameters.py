#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: parameters
short_description: The named parameters of a touch controller
description:
  - Brings the controller's parameters to the wanted values, given as a
    mapping (C(values)) or as a C(.conf) file (C(src)), as the qvctrl window
    exports them.
  - Reads what the controller holds and writes only the values that differ,
    in one write; every value is checked first, and a value that breaks a
    rule fails the task with nothing written (C(rc) 5; the message names the
    parameter, the value and the values allowed). The rules are those of
    C(qvctrl-cli params set). Each value must fit the field the controller
    keeps it in (for example 0 to 255 for C(USERPARAM1), 0 to 65535 for the
    C(CALIBRATE_X1) to C(CALIBRATE_Y4) points, 0 to 4095 for the touch-area
    edges), and the parameter dialog's rules where it has them (0 to 100 for
    the edge enhancement, eraser, C(CALIBRATE_ENABLE) and threshold keys,
    C(EDGE_ENHANCE_ENABLE) 0 or 1); C(TOUCH_POINT_NUM) takes 1 to 15 and
    C(PARAM_CALIBRATE_MODE) 0 or 1.
    A value equal to what the controller holds always passes.
  - Touch-area edges (C(PARAM_CALIBRATE_LEFT), C(RIGHT), C(TOP), C(BOTTOM))
    given while the controller is and stays in normal mode
    (C(PARAM_CALIBRATE_MODE) 0) are written with the area write, which
    carries the mode 0 with them; the controller keeps them and uses them
    once the mode is 1.
  - After writing, the controller is read back; C(changed), C(changes),
    C(parameters) and the diff are what it holds then. A value it holds
    differently from the one written fails the task (C(rc) 6) and is shown
    as it is held.
  - A C(src) file is read strictly, as C(qvctrl-cli params import) reads it
    (whole decimal numbers only; a byte order mark is skipped; a NUL byte, a
    name given twice, a line that is not KEY=VALUE or a value with trailing
    text such as C(0x20), C(3.9) or C(12abc) fails the task, naming the line).
version_added: "1.0.0"
author:
  - "@QVCTRL_PROJECT_name@ (@QVCTRL_PROJECT_handle@)"
extends_documentation_fragment:
  - qvctrl.touch.qvctrl
options:
  values:
    description:
      - The wanted values, parameter name to whole number (for example
        C(PARAM_DEFAULT_THRESAHOLD), C(TOUCH_POINT_NUM)).
      - Names are taken in any case; a name given twice (in any case) fails the task.
    type: dict
  src:
    description:
      - A C(.conf) file on the managed host with the wanted values (copy it
        there first, with M(ansible.builtin.copy)).
    type: path
  strict:
    description:
      - A name that is no parameter fails the task (C(true)), or is left
        out and returned in C(left_out) (C(false)).
    type: bool
    default: true
attributes:
  check_mode:
    description: The task runs in check mode (C(--check)) - it says what it would change and changes nothing.
    support: full
    details: Says what would change, after checking the values as a write would, and writes nothing.
  diff_mode:
    description: In diff mode (C(--diff)) the task shows what it changes, or would change.
    support: full
    details: The differing values before and after, as KEY=VALUE lines.
"""

EXAMPLES = r"""
- name: The threshold and the touch points of every kiosk
  qvctrl.touch.parameters:
    device: "{{ qvctrl_location }}"
    values:
      PARAM_DEFAULT_THRESAHOLD: 25
      TOUCH_POINT_NUM: 10

- name: Copy a tested set of parameters to the machine
  ansible.builtin.copy:
    src: files/kiosk.conf
    dest: /var/tmp/kiosk.conf
    mode: "0644"

- name: Send it, leaving out names this firmware does not know
  qvctrl.touch.parameters:
    src: /var/tmp/kiosk.conf
    strict: false
"""

RETURN = r"""
changes:
  description: Each value that differs, before and after, as the controller holds it when read back after
    the write (in check mode, what would differ).
  returned: always
  type: dict
  sample: {"PARAM_DEFAULT_THRESAHOLD": {"before": 20, "after": 25}}
parameters:
  description: The wanted parameters as the controller holds them afterwards (would hold, in check mode).
  returned: always
  type: dict
  sample: {"PARAM_DEFAULT_THRESAHOLD": 25, "TOUCH_POINT_NUM": 10}
left_out:
  description: Names that are no parameter, left out (C(strict=false)).
  returned: always
  type: list
  elements: str
rc:
  description: qvctrl-cli's exit code, on failure.
  returned: failure
  type: int
holder:
  description: The program that holds the controller, when that is why the task failed.
  returned: failure
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qvctrl.touch.plugins.module_utils.qvctrl import (
    COMMON_ARGUMENTS,
    QvctrlCli,
    changes_of,
    diff_of,
    failure,
    normalize_values,
    set_arguments,
    split_known,
    written_outcome,
)


def main():
    arguments = dict(COMMON_ARGUMENTS)
    arguments.update(values=dict(type="dict"), src=dict(type="path"), strict=dict(type="bool", default=True))
    module = AnsibleModule(
        argument_spec=arguments,
        mutually_exclusive=[("values", "src")],
        required_one_of=[("values", "src")],
        supports_check_mode=True,
    )
    cli = QvctrlCli(module)
    strict = module.params["strict"]
    left_out = []
    if module.params["src"] is not None:
        planned = ["params", "import", module.params["src"]] + (["--strict"] if strict else [])
    else:
        try:
            wanted = normalize_values(module.params["values"])
        except ValueError as error:
            module.fail_json(msg="values: %s" % error)
        if not strict:
            known = cli.need(["params", "get"], keys=("parameters",))["parameters"]
            wanted, left_out = split_known(wanted, known)
        if not wanted:
            module.exit_json(changed=False, changes={}, parameters={}, left_out=left_out)
        planned = ["params", "set"] + ["%s=%s" % item for item in sorted(wanted.items())]
    # What would change, checked as the write would be: nothing is sent.
    dry = cli.need(planned + ["--dry-run"], keys=("changes", "parameters"), left_out=left_out)
    left_out = sorted(set(left_out) | set(dry.get("leftOut", [])))
    changes = changes_of(dry)
    result = dict(changed=bool(changes), changes=changes, parameters=dry.get("parameters", {}), left_out=left_out)
    failed = None
    if changes and not module.check_mode:
        # What changed is what qvctrl-cli read back from the controller after
        # the write, not what was asked for.
        rc, written, stderr = cli.run(set_arguments(changes))
        result["changed"], result["changes"], held = written_outcome(changes, written)
        result["parameters"].update(held)
        if rc != 0 or written is None:
            failed = failure(rc, written, stderr, cli.program)
    if module._diff:
        result["diff"] = diff_of(result["changes"], cli.device or "the first controller")
    if failed is not None:
        failed.update(result)
        module.fail_json(**failed)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
