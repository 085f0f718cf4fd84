#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: selftest
short_description: The sensor self-test of a touch controller
description:
  - Runs the controller's sensor self-test with C(qvctrl-cli selftest).
  - The task fails when the panel fails the test, with the findings in the
    result (each as a stable token and in words). Nothing is changed.
  - The test's logs are written in C(log_dir) and their paths returned.
version_added: "1.0.0"
author:
  - "@QVCTRL_PROJECT_name@ (@QVCTRL_PROJECT_handle@)"
extends_documentation_fragment:
  - qvctrl.touch.qvctrl
options:
  log_dir:
    description: The folder for the test's logs on the managed host; made when missing, and not taken when it is a link.
    type: path
    default: ~/qvctrl
attributes:
  check_mode:
    description: The task runs in check mode (C(--check)) - it says what it would change and changes nothing.
    support: none
    details: The test scans the panel; it cannot be run halfway.
"""

EXAMPLES = r"""
- name: Test every panel after the frames were cleaned
  qvctrl.touch.selftest:
    device: "{{ qvctrl_location }}"
  register: tested

- name: A failed panel fails its host; the others go on
  qvctrl.touch.selftest:
  ignore_errors: true
  register: tested

- name: What was found
  ansible.builtin.debug:
    var: tested.findings_in_words
"""

RETURN = r"""
result:
  description: C(pass) or C(failed) (or C(lost), C(never-ready), C(not-analysed)).
  returned: when the test ran (not for a controller that could not be taken, or one in its loader)
  type: str
findings:
  description: What the test found, as stable tokens (empty on a pass).
  returned: when the test ran
  type: list
  elements: str
findings_in_words:
  description: The same findings in words, one for each token.
  returned: when the test ran
  type: list
  elements: str
  sample: ["sensor X 40 is broken: it reads low on the first three Y lines"]
logs:
  description: The test's log files on the managed host.
  returned: when written
  type: list
  elements: str
rc:
  description: qvctrl-cli's exit code, on failure.
  returned: failure
  type: int
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qvctrl.touch.plugins.module_utils.qvctrl import (
    COMMON_ARGUMENTS,
    QvctrlCli,
    failure,
    log_folder,
)


def main():
    arguments = dict(COMMON_ARGUMENTS)
    arguments.update(log_dir=dict(type="path", default="~/qvctrl"))
    module = AnsibleModule(argument_spec=arguments, supports_check_mode=False)
    cli = QvctrlCli(module)
    try:
        folder = log_folder(module.params["log_dir"])
    except OSError as error:
        module.fail_json(msg="log_dir %s cannot be made: %s" % (module.params["log_dir"], error))
    rc, document, stderr = cli.run(["selftest", "--log-dir", folder])
    result = dict(changed=False)
    if document is not None and "result" in document:
        result.update(result=document["result"], findings=document.get("findings", []),
                      findings_in_words=document.get("findingsInWords", []))
    if (document or {}).get("logs"):
        result["logs"] = document["logs"]
    if rc != 0 or document is None:
        fields = failure(rc, document, stderr, cli.program)
        fields.update(result)
        module.fail_json(**fields)
    if document.get("result") != "pass":
        # Only a pass passes: a document that says nothing, or anything
        # else, is no pass whatever the exit code.
        module.fail_json(rc=rc, msg="%s gave no passed test (result %s)" % (cli.program, document.get("result")),
                         **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
