import { useEffect, useState } from "react";
import { listen } from "../shell/bridge";
import { api } from "../shell/api";

/**
 * Whether the Docker Engine answers: null until the first answer, then true or false.
 * The first ping and the "docker:ping" events race; whichever arrives last wins.
 */
export function useDockerPing(): boolean | null {
  const [answer, setAnswer] = useState<boolean | null>(null);

  useEffect(() => {
    let live = true;
    api.ping().then(
      (up) => live && setAnswer(up === true),
      () => live && setAnswer(false),
    );
    const subscription = listen<boolean>("docker:ping", (up) => live && setAnswer(up === true));
    return () => {
      live = false;
      // A subscription confirmed only after the component went away is ended right then.
      subscription.then((unlisten) => unlisten(), () => undefined).catch(() => undefined);
    };
  }, []);

  return answer;
}
