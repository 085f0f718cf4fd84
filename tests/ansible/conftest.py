# The collection as Ansible loads it: built with ansible-galaxy and installed
# into a folder of its own, once per test run; its module_utils importable.
import os
import subprocess
import sys

import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


@pytest.fixture(scope="session")
def collections_path(tmp_path_factory):
    built = tmp_path_factory.mktemp("built")
    installed = tmp_path_factory.mktemp("collections")
    # As it ships: laid out with the project's address filled in.
    staged = subprocess.run([os.path.join(ROOT, "scripts", "stage-collection"), str(tmp_path_factory.mktemp("stage"))],
                            check=True, capture_output=True, text=True).stdout.strip()
    subprocess.run(["ansible-galaxy", "collection", "build", "--output-path", str(built), staged],
                   check=True, capture_output=True)
    tarball = next(built.glob("qvctrl-touch-*.tar.gz"))
    subprocess.run(["ansible-galaxy", "collection", "install", "-p", str(installed), str(tarball)],
                   check=True, capture_output=True)
    return str(installed)


@pytest.fixture(scope="session")
def module_utils(collections_path):
    sys.path.insert(0, collections_path)
    from ansible_collections.qvctrl.touch.plugins.module_utils import qvctrl
    return qvctrl
